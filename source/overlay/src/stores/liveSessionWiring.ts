// The application's ports of the go-live controllers: the page's stores, the cloud operation
// groups, the sign-in gateway's id token and the current region's audio address.

import { connectionApi, hostApi } from "../services/cloud/graphql/api";
import { signInGateway } from "../services/cloud/signInGateway";
import { exposeForTests } from "../services/testHandle";
import type { LifecycleHostStore } from "./lifecycleController";
import {
  getLiveSessionController,
  hostingControllers,
  installLiveSessionDeps,
  liveSessionControllers,
  type LiveSessionPorts,
} from "./liveSessionController";
import { liveSessionStore } from "./liveSessionStore";
import { regionStore } from "./regionStore";
import { sessionStore } from "./sessionStore";

export function applicationLiveSessionPorts(hostStore: LifecycleHostStore): LiveSessionPorts {
  return {
    hostStore,
    sessionStore,
    liveSessionStore,
    hostApi,
    connectionApi,
    getIdToken: async () => (await signInGateway.fetchAuthSession()).tokens.idToken ?? null,
    getConnectionId: () => sessionStore.connectionId ?? sessionStore.initConnectionId(),
    currentAudioUrl: () => regionStore.currentRegion?.audioUrl ?? "",
  };
}

// Installs the ports; from then on getLiveSessionController makes controllers on first request.
export function wireLiveSessionControllers(hostStore: LifecycleHostStore): void {
  installLiveSessionDeps(applicationLiveSessionPorts(hostStore));
  exposeForTests("liveSessionControllers", { get: getLiveSessionController, hosting: hostingControllers, all: liveSessionControllers });
}
