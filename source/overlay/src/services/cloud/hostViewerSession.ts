// The application's one viewer connection in host-viewer mode, kept alive by its heartbeat until
// `leave` or until the service refuses a beat. `join` and `leave` never throw.
//
// A join answered after a later `join` or `leave` is stale: it changes nothing, starts no
// heartbeat and leaves the connection it made.

import { action, makeObservable, observable } from "mobx";

import { appLogger, type AppLogger } from "../appLogger";
import { errorMessage } from "../errors";
import { randomUuid } from "../uuid";
import { connectionHeartbeat, type ConnectionHeartbeatApi, type ConnectionHeartbeatHandle, type ConnectionHeartbeatOptions } from "./connectionHeartbeat";

export interface HostViewerApi {
  join(sessionId: string, connectionId: string, selectedLanguage: string): Promise<boolean>;
  leave(sessionId: string, connectionId: string): Promise<unknown>;
}

export interface HostViewerDeps {
  viewer: HostViewerApi;
  heartbeat: Omit<ConnectionHeartbeatOptions, "api"> & { api: ConnectionHeartbeatApi };
  newConnectionId: () => string;
  logger: AppLogger;
  startHeartbeat: typeof connectionHeartbeat;
}

export class HostViewerSession {
  sessionId: string | null = null;
  connectionId: string | null = null;
  disconnected = false;

  private readonly deps: HostViewerDeps;
  private heartbeat: ConnectionHeartbeatHandle | null = null;
  private joinGeneration = 0;

  constructor(deps: Partial<HostViewerDeps> & Pick<HostViewerDeps, "viewer" | "heartbeat">) {
    this.deps = { newConnectionId: randomUuid, logger: appLogger, startHeartbeat: connectionHeartbeat, ...deps };
    makeObservable<HostViewerSession, "joined" | "endedByService" | "cleared">(this, {
      sessionId: observable,
      connectionId: observable,
      disconnected: observable,
      joined: action,
      endedByService: action,
      cleared: action,
    });
  }

  async join(sessionId: string, language: string): Promise<boolean> {
    this.stopHeartbeat();
    const generation = ++this.joinGeneration;
    const connectionId = this.deps.newConnectionId();
    const { logger, viewer } = this.deps;
    logger.info("hostViewerSession: joining", { sessionId, connectionId, language });
    let accepted: boolean;
    try {
      accepted = (await viewer.join(sessionId, connectionId, language)) === true;
    } catch (reason) {
      logger.warn("hostViewerSession: join failed", { sessionId, connectionId, error: errorMessage(reason) });
      return false;
    }
    if (generation !== this.joinGeneration) {
      if (accepted) await this.leaveConnection(sessionId, connectionId);
      return false;
    }
    if (!accepted) {
      logger.warn("hostViewerSession: join returned false", { sessionId, connectionId });
      return false;
    }
    this.joined(sessionId, connectionId);
    return true;
  }

  async leave(): Promise<void> {
    this.joinGeneration += 1;
    const { sessionId, connectionId } = this;
    if (!sessionId || !connectionId) return;
    this.stopHeartbeat();
    this.cleared(false);
    await this.leaveConnection(sessionId, connectionId);
  }

  private joined(sessionId: string, connectionId: string): void {
    this.sessionId = sessionId;
    this.connectionId = connectionId;
    this.disconnected = false;
    this.heartbeat = this.deps.startHeartbeat(
      sessionId,
      connectionId,
      "VIEWER",
      (status) => this.endedByService(sessionId, connectionId, status),
      this.deps.heartbeat,
    );
  }

  private endedByService(sessionId: string, connectionId: string, status: string | null | undefined): void {
    if (this.connectionId !== connectionId) return;
    this.deps.logger.warn("hostViewerSession: heartbeat rejected, ending locally", { sessionId, connectionId, status: status ?? undefined });
    this.heartbeat = null;
    this.cleared(true);
  }

  private cleared(disconnected: boolean): void {
    this.sessionId = null;
    this.connectionId = null;
    this.disconnected = disconnected;
  }

  private stopHeartbeat(): void {
    this.heartbeat?.stop();
    this.heartbeat = null;
  }

  private async leaveConnection(sessionId: string, connectionId: string): Promise<void> {
    try {
      await this.deps.viewer.leave(sessionId, connectionId);
      this.deps.logger.info("hostViewerSession: left", { sessionId, connectionId });
    } catch (reason) {
      this.deps.logger.warn("hostViewerSession: leave failed", { sessionId, connectionId, error: errorMessage(reason) });
    }
  }
}
