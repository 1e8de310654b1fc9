// The host-viewer connection's operations.

import * as doc from "./documents";
import { orDefault, rootValue } from "./operationResult";

export const viewerApi = {
  async join(sessionId: string, connectionId: string, selectedLanguage: string): Promise<boolean> {
    const answer = await rootValue<unknown>(doc.JoinViewerSession, { input: { sessionId, connectionId, selectedLanguage } });
    return answer !== null && answer !== undefined;
  },
  async leave(sessionId: string, connectionId: string): Promise<boolean> {
    return orDefault(await rootValue<boolean>(doc.LeaveViewerSession, { sessionId, connectionId }), true);
  },
};

export type ViewerApi = typeof viewerApi;
