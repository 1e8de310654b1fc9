// Stand-ins for the wrapper groups before the bootstrap installs the real ones.

import { connectionApi, type ConnectionApi } from "./connectionApi";
import { hostApi, type HostApi } from "./hostApi";
import { sessionSettingsApi, type SessionSettingsApi } from "./sessionSettingsApi";

export const GATEWAY_NOT_CONFIGURED = "GraphQL gateway not configured";

// The same shape as `group`, every method failing with "GraphQL gateway not configured"; stores
// start with one until the bootstrap installs the real group.
export function placeholderGroup<T extends object>(group: T): T {
  const placeholder: Record<string, unknown> = {};
  for (const name of Object.keys(group)) {
    placeholder[name] = () => Promise.reject(new Error(GATEWAY_NOT_CONFIGURED));
  }
  return placeholder as T;
}

export const placeholderHostApi: HostApi = {
  ...placeholderGroup(hostApi),
  subscribeContextDocumentProcessed: (_requestId, handlers) => {
    handlers.error(new Error(GATEWAY_NOT_CONFIGURED));
    return () => {};
  },
};
export const placeholderConnectionApi: ConnectionApi = placeholderGroup(connectionApi);
export const placeholderSessionSettingsApi: SessionSettingsApi = placeholderGroup(sessionSettingsApi);
