// The application's ports of the go-live controllers: the page's stores, the cloud operation
// groups, the sign-in gateway's id token, the current region's audio address and the messages
// that tell the host when live audio is lost and back.

import { i18n } from "../i18n";
import type { SignInGateway } from "../services/cloud/signInGateway";
import { installLiveSessionDeps, type LiveSessionPorts } from "./liveSessionController";
import type { LiveSessionStore } from "./liveSessionStore";
import type { MessagesStore } from "./messagesStore";
import type { RegionStore } from "./regionStore";
import type { SessionStore } from "./sessionStore";

export interface LiveSessionPageParts extends Pick<LiveSessionPorts, "hostStore" | "hostApi" | "connectionApi"> {
  sessionStore: SessionStore;
  liveSessionStore: LiveSessionStore;
  regionStore: RegionStore;
  signInGateway: Pick<SignInGateway, "fetchAuthSession">;
  messagesStore: Pick<MessagesStore, "push">;
}

export function applicationLiveSessionPorts(page: LiveSessionPageParts): LiveSessionPorts {
  const { sessionStore, regionStore } = page;
  return {
    hostStore: page.hostStore,
    sessionStore,
    liveSessionStore: page.liveSessionStore,
    hostApi: page.hostApi,
    connectionApi: page.connectionApi,
    getIdToken: async () => (await page.signInGateway.fetchAuthSession()).tokens.idToken ?? null,
    getConnectionId: () => sessionStore.connectionId ?? sessionStore.initConnectionId(),
    currentAudioUrl: () => regionStore.currentRegion?.audioUrl ?? "",
    audioNotices: {
      lost: () => void page.messagesStore.push(i18n.t("workspace.audioLostNotice")),
      restored: () => void page.messagesStore.push(i18n.t("workspace.audioRestoredNotice")),
    },
  };
}

// Installs the ports; from then on getLiveSessionController makes controllers on first request.
export function wireLiveSessionControllers(page: LiveSessionPageParts): void {
  installLiveSessionDeps(applicationLiveSessionPorts(page));
}
