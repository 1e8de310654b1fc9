// The hosting connection's operations: heartbeat, latency, ownership and takeover.

import * as doc from "./documents";
import { orDefault, required, rootValue } from "./operationResult";
import { fetchSessionInfo, forceDisconnectUser, getSessionUsers } from "./sessionQueries";
import type {
  ClaimAnswer,
  ForceDisconnectRequestAnswer,
  HeartbeatAnswer,
  HeartbeatInput,
  HostConnection,
  ReportLatencyInput,
} from "./types";

export const connectionApi = {
  async heartbeat(input: HeartbeatInput): Promise<HeartbeatAnswer> {
    return required(await rootValue<HeartbeatAnswer>(doc.Heartbeat, { input }));
  },
  async reportLatency(input: ReportLatencyInput): Promise<boolean> {
    return orDefault(await rootValue<boolean>(doc.ReportLatency, { input }), true);
  },
  fetchSessionInfo,
  getSessionUsers,
  forceDisconnectUser,
  async getMyHostConnection(sessionId: string): Promise<HostConnection | null> {
    return orDefault(await rootValue<HostConnection>(doc.GetMyHostConnection, { sessionId }), null);
  },
  async claimHostSession(sessionId: string, connectionId: string): Promise<ClaimAnswer> {
    return required(await rootValue<ClaimAnswer>(doc.ClaimHostSession, { sessionId, connectionId }));
  },
  async requestHostForceDisconnect(sessionId: string, connectionId: string): Promise<ForceDisconnectRequestAnswer> {
    const answer = await rootValue<ForceDisconnectRequestAnswer>(doc.RequestHostForceDisconnect, { sessionId, connectionId });
    return orDefault(answer, { success: false });
  },
  async confirmHostDisconnect(sessionId: string, requestingConnectionId: string): Promise<boolean> {
    return orDefault(await rootValue<boolean>(doc.ConfirmHostDisconnect, { sessionId, requestingConnectionId }), true);
  },
  async updateHostAudioStreamStatus(sessionId: string, connectionId: string, active: boolean): Promise<boolean> {
    return orDefault(await rootValue<boolean>(doc.UpdateHostAudioStreamStatus, { sessionId, connectionId, active }), true);
  },
};

export type ConnectionApi = typeof connectionApi;
