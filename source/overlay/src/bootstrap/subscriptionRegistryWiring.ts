// The main window's subscription registry with its ports: the sign-in session, the cloud client's
// subscriptions with their acknowledgements, the service's refusals of a token, and the notice
// shown while live updates are disrupted.

import { Hub } from "aws-amplify/utils";

import { i18n } from "../i18n";
import { onAuthRefusal } from "../services/cloud/graphql/client";
import {
  createSubscriber,
  graphqlSubscribe,
  hubSubscriptionAcks,
  SubscriptionRegistry,
  type HubListen,
} from "../services/cloud/subscriptionRegistry";
import type { AuthStore } from "../stores/authStore";
import type { MessagesStore } from "../stores/messagesStore";

const hubListen: HubListen = (channel, callback) => Hub.listen(channel as "api", callback);

// One message while a disruption lasts: shown when it begins, dismissed when every entry is back.
export function disruptionNotice(messages: Pick<MessagesStore, "push" | "dismiss">, text: () => string): (disrupted: boolean) => void {
  let shown: string | undefined;
  return (disrupted) => {
    if (disrupted && shown === undefined) shown = messages.push(text());
    if (!disrupted && shown !== undefined) {
      messages.dismiss(shown);
      shown = undefined;
    }
  };
}

export function createMainSubscriptionRegistry({ authStore, messagesStore }: { authStore: AuthStore; messagesStore: MessagesStore }): SubscriptionRegistry {
  const registry = new SubscriptionRegistry({
    ensureValidSession: (forceRefresh) => authStore.ensureValidSession(forceRefresh),
    subscribe: createSubscriber(graphqlSubscribe, hubSubscriptionAcks(hubListen)),
    onSessionExpired: () => authStore.markSessionExpired(),
    onDisruptionChange: disruptionNotice(messagesStore, () => i18n.t("livePanel.subscriptionFailed")),
  });
  onAuthRefusal(() => void registry.handleAuthRefusal());
  return registry;
}
