// The page's overlay orchestration as other modules reach it. Until the orchestration is started
// this is the inert placeholder: `addOverlay` answers the "unconfigured" overlay and every other
// operation does nothing.

export interface OverlayOrchestrationAccess {
  addOverlay(sessionId: string, language: string, ...rest: unknown[]): Promise<{ overlayId: string; sessionId: string; language: string }>;
  teardownSession(sessionId: string): Promise<void>;
  resyncViewerDemand(sessionId: string): void;
  sessionActivated(sessionId: string): void;
}

const placeholder: OverlayOrchestrationAccess = {
  addOverlay: async (sessionId, language) => ({ overlayId: "unconfigured", sessionId, language }),
  teardownSession: async () => {},
  resyncViewerDemand: () => {},
  sessionActivated: () => {},
};

export function getOverlayOrchestration(): OverlayOrchestrationAccess {
  return placeholder;
}
