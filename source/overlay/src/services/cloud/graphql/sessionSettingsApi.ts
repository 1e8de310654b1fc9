// Edits of a session's settings while it is hosted.

import * as doc from "./documents";
import { orDefault, required, rootValue } from "./operationResult";
import type {
  Maybe,
  SessionContextUpdate,
  SessionSchedule,
  UpdateSessionScheduleInput,
  UpdateSessionWifiInput,
} from "./types";

export const sessionSettingsApi = {
  async updateSessionWifi(input: UpdateSessionWifiInput): Promise<boolean> {
    return orDefault(await rootValue<boolean>(doc.UpdateSessionWifi, { input }), true);
  },
  async updateSessionSchedule(input: UpdateSessionScheduleInput): Promise<SessionSchedule> {
    return orDefault(await rootValue<SessionSchedule>(doc.UpdateSessionSchedule, { input }), { sessionId: input.sessionId });
  },
  async updateHostSessionLanguage(sessionId: string, connectionId: string, inputLanguage: string): Promise<{ inputLanguage: Maybe<string> }> {
    const answer = required(
      await rootValue<{ inputLanguage?: Maybe<string> }>(doc.UpdateHostSessionLanguage, { sessionId, connectionId, inputLanguage }),
    );
    return { inputLanguage: answer.inputLanguage };
  },
  async updateSessionContext(update: SessionContextUpdate): Promise<boolean> {
    const { sessionId, sessionContext, sessionContextName, sessionContextTemplateId, sessionContextDefaultId } = update;
    const variables = { sessionId, sessionContext, sessionContextName, sessionContextTemplateId, sessionContextDefaultId };
    return orDefault(await rootValue<boolean>(doc.UpdateSessionContext, variables), true);
  },
  async updateSessionEndpointDelay(sessionId: string, endpointDelayMs: number): Promise<boolean> {
    return orDefault(await rootValue<boolean>(doc.UpdateSessionEndpointDelay, { sessionId, endpointDelayMs }), true);
  },
};

export type SessionSettingsApi = typeof sessionSettingsApi;
