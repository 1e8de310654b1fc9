// The page's one host-viewer connection, over the service's viewer and connection operations.

import { connectionApi, viewerApi } from "./graphql/api";
import { HostViewerSession } from "./hostViewerSession";

export const hostViewerSession = new HostViewerSession({ viewer: viewerApi, heartbeat: { api: connectionApi } });
