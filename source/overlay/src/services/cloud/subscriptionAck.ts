// The real-time transport acknowledges each started subscription on the cloud client's "api"
// event channel. Waiting for that acknowledgement is the only way to know that a message
// published from now on will be delivered.

import { Hub } from "aws-amplify/utils";

import { isRecord } from "../isRecord";
import type { HubListen } from "./subscriptionRegistry";

export const SUBSCRIPTION_ACK_EVENT = "Subscription ack";
// After this long without an acknowledgement the caller goes on anyway; the transport fails a
// subscription that it cannot start by itself.
export const SUBSCRIPTION_ACK_WAIT_MS = 15000;

export interface SubscriptionAckWatch {
  ready: Promise<void>;
  stop(): void;
}

const hubListen: HubListen = (channel, callback) => Hub.listen(channel as "api", callback);

// Start it before subscribing. `ready` resolves at the first acknowledgement whose variables
// `matches` accepts, or after `waitMs`.
export function watchSubscriptionAck(
  matches: (variables: Record<string, unknown>) => boolean,
  { waitMs = SUBSCRIPTION_ACK_WAIT_MS, listen = hubListen }: { waitMs?: number; listen?: HubListen } = {},
): SubscriptionAckWatch {
  let stopListening = () => {};
  let timer: ReturnType<typeof setTimeout> | undefined;
  const stop = () => {
    stopListening();
    if (timer !== undefined) clearTimeout(timer);
  };
  const ready = new Promise<void>((resolve) => {
    const done = () => {
      stop();
      resolve();
    };
    stopListening = listen("api", (capsule) => {
      const payload = isRecord(capsule) ? capsule.payload : undefined;
      if (!isRecord(payload) || payload.event !== SUBSCRIPTION_ACK_EVENT) return;
      const variables = isRecord(payload.data) ? payload.data.variables : undefined;
      if (variables && typeof variables === "object" && matches(variables as Record<string, unknown>)) done();
    });
    timer = setTimeout(done, waitMs);
  });
  return { ready, stop };
}
