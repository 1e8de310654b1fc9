// The wrapper groups through which the rest of the front-end calls the service's operations, one
// module per group. Each method answers its root field's value, shaped as the callers need it.

export { connectionApi, type ConnectionApi } from "./connectionApi";
export {
  DOCUMENT_FAILED,
  EMPTY_CONTEXT,
  hostApi,
  subscribeContextDocumentProcessed,
  SUBSCRIPTION_UNAVAILABLE,
  type ContextDocumentHandlers,
  type HostApi,
} from "./hostApi";
export { createHostMonitor, hostMonitor, type HostMonitor } from "./hostMonitor";
export { NO_DATA, unwrapGraphqlResult } from "./operationResult";
export {
  GATEWAY_NOT_CONFIGURED,
  placeholderConnectionApi,
  placeholderGroup,
  placeholderHostApi,
  placeholderSessionSettingsApi,
} from "./placeholderGroups";
export { sessionSettingsApi, type SessionSettingsApi } from "./sessionSettingsApi";
export { viewerApi, type ViewerApi } from "./viewerApi";
