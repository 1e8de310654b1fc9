import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { deferred } from "../../test-helpers/deferred";
import { recordingLogger, type RecordingLogger } from "../../test-helpers/recordingLogger";
import { connectionHeartbeat, type ConnectionHeartbeatApi } from "./connectionHeartbeat";
import { HostViewerSession, type HostViewerApi } from "./hostViewerSession";
import { GraphqlServiceFailure } from "./graphql/client";

type Answer = Awaited<ReturnType<ConnectionHeartbeatApi["heartbeat"]>>;

let logger: RecordingLogger;
let regain: () => void;

function heartbeatApi(answer: () => Promise<Answer> = async () => ({ success: true, serverReceivedAt: 10, serverRespondedAt: 25 })) {
  return { heartbeat: vi.fn<ConnectionHeartbeatApi["heartbeat"]>(answer), reportLatency: vi.fn(async () => true) };
}

const options = (api: ConnectionHeartbeatApi) => ({
  api,
  logger,
  monotonicNow: () => Date.now(),
  onVisibilityRegained: (callback: () => void) => {
    regain = callback;
    return () => (regain = () => {});
  },
});

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  logger = recordingLogger();
  regain = () => {};
});
afterEach(() => vi.useRealTimers());

describe("connectionHeartbeat", () => {
  it("beats at once, every interval and on visibility regain, reporting latency", async () => {
    const api = heartbeatApi();
    const handle = connectionHeartbeat("s1", "c1", "VIEWER", vi.fn(), options(api));
    await vi.advanceTimersByTimeAsync(30000);
    regain();
    expect(api.heartbeat).toHaveBeenCalledTimes(3);
    expect(api.heartbeat).toHaveBeenCalledWith({ sessionId: "s1", connectionId: "c1", userType: "VIEWER" });
    await vi.advanceTimersByTimeAsync(0);
    expect(api.reportLatency).toHaveBeenCalledWith({ sessionId: "s1", totalRttMs: 0, serverProcessingMs: 15, userType: "VIEWER" });
    expect(logger.lines()).toContain("info connectionHeartbeat: catch-up on visibility regain (sessionId=s1 connectionId=c1 userType=VIEWER)");
    handle.stop();
    handle.stop();
    expect(logger.lines().filter((line) => line.includes("connectionHeartbeat: stopping"))).toHaveLength(1);
    regain();
    await vi.advanceTimersByTimeAsync(60000);
    expect(api.heartbeat).toHaveBeenCalledTimes(3);
  });

  it.each([
    [{ success: null, status: "WHATEVER" }, false],
    [{}, false],
    [null, false],
    [{ success: false, status: "SESSION_TERMINATED" }, true],
  ])("the answer %o ends the connection: %s", async (answer, rejected) => {
    const onRejected = vi.fn();
    const api = heartbeatApi(async () => answer);
    const handle = connectionHeartbeat("s1", "c1", "VIEWER", onRejected, options(api));
    await vi.advanceTimersByTimeAsync(30000);
    expect(onRejected.mock.calls).toEqual(rejected ? [["SESSION_TERMINATED"]] : []);
    expect(api.heartbeat).toHaveBeenCalledTimes(rejected ? 1 : 2);
    handle.stop();
  });

  it("logs a failed send and keeps beating without counting", async () => {
    const onRejected = vi.fn();
    const api = heartbeatApi(async () => Promise.reject(new Error("offline")));
    const handle = connectionHeartbeat("s1", "c1", "VIEWER", onRejected, options(api));
    await vi.advanceTimersByTimeAsync(120000);
    expect(api.heartbeat).toHaveBeenCalledTimes(5);
    expect(logger.lines()).toContain("warn connectionHeartbeat: send failed (sessionId=s1 connectionId=c1 userType=VIEWER error=offline)");
    expect(onRejected).not.toHaveBeenCalled();
    handle.stop();
  });

  it("names the error type of a send that got no answer", async () => {
    const api = heartbeatApi(async () => Promise.reject(new GraphqlServiceFailure([{ message: "A network error has occurred.", errorType: "NetworkError" }])));
    const handle = connectionHeartbeat("s1", "c1", "VIEWER", vi.fn(), options(api));
    await vi.advanceTimersByTimeAsync(0);
    expect(logger.lines()).toContain("warn connectionHeartbeat: send failed (sessionId=s1 connectionId=c1 userType=VIEWER error=A network error has occurred. errorType=NetworkError)");
    handle.stop();
  });

  it("ignores a reply that arrives after stop", async () => {
    const reply = deferred<Answer>();
    const onRejected = vi.fn();
    const api = heartbeatApi(() => reply.promise);
    connectionHeartbeat("s1", "c1", "VIEWER", onRejected, options(api)).stop();
    reply.resolve({ success: false, status: "GONE" });
    await vi.advanceTimersByTimeAsync(0);
    expect([onRejected.mock.calls.length, api.reportLatency.mock.calls.length]).toEqual([0, 0]);
  });
});

describe("hostViewerSession", () => {
  function viewerApi(join: HostViewerApi["join"] = async () => true) {
    return { join: vi.fn(join), leave: vi.fn(async () => true) };
  }

  function makeSession(viewer: HostViewerApi, beat = heartbeatApi()) {
    let next = 0;
    return new HostViewerSession({ viewer, heartbeat: options(beat), logger, newConnectionId: () => `conn-${++next}` });
  }

  it("joins with a new connection and keeps it alive until the service refuses a beat", async () => {
    const viewer = viewerApi();
    let refuse = false;
    const beat = heartbeatApi(async () => (refuse ? { success: false, status: "EXPIRED" } : { success: true }));
    const session = makeSession(viewer, beat);
    expect(await session.join("s1", "es")).toBe(true);
    expect(viewer.join).toHaveBeenCalledWith("s1", "conn-1", "es");
    expect([session.sessionId, session.connectionId, session.disconnected]).toEqual(["s1", "conn-1", false]);
    expect(beat.heartbeat).toHaveBeenCalledWith({ sessionId: "s1", connectionId: "conn-1", userType: "VIEWER" });
    refuse = true;
    await vi.advanceTimersByTimeAsync(30000);
    expect([session.sessionId, session.connectionId, session.disconnected]).toEqual([null, null, true]);
    expect(viewer.leave).not.toHaveBeenCalled();
    expect(logger.lines()).toContain("warn hostViewerSession: heartbeat rejected, ending locally (sessionId=s1 connectionId=conn-1 status=EXPIRED)");
    // Disconnected stays until the next successful join.
    await session.leave();
    expect(session.disconnected).toBe(true);
    refuse = false;
    await session.join("s1", "es");
    expect(session.disconnected).toBe(false);
  });

  it("a network error does not end the connection", async () => {
    const session = makeSession(viewerApi(), heartbeatApi(async () => Promise.reject(new Error("offline"))));
    await session.join("s1", "es");
    await vi.advanceTimersByTimeAsync(90000);
    expect([session.sessionId, session.disconnected]).toEqual(["s1", false]);
  });

  it.each([
    [async () => false, "warn hostViewerSession: join returned false (sessionId=s1 connectionId=conn-1)"],
    [async () => Promise.reject(new Error("refused")), "warn hostViewerSession: join failed (sessionId=s1 connectionId=conn-1 error=refused)"],
  ])("a refused or failed join answers false", async (join, line) => {
    const beat = heartbeatApi();
    const session = makeSession(viewerApi(join), beat);
    expect(await session.join("s1", "es")).toBe(false);
    expect(session.sessionId).toBeNull();
    expect(beat.heartbeat).not.toHaveBeenCalled();
    expect(logger.lines()).toContain(line);
  });

  it("leave without a connection makes no call; with one it stops the beat and leaves", async () => {
    const viewer = viewerApi();
    const beat = heartbeatApi();
    const session = makeSession(viewer, beat);
    await session.leave();
    expect(viewer.leave).not.toHaveBeenCalled();
    await session.join("s1", "es");
    await session.leave();
    expect(viewer.leave).toHaveBeenCalledWith("s1", "conn-1");
    expect([session.sessionId, session.connectionId, session.disconnected]).toEqual([null, null, false]);
    expect(logger.lines()).toContain("info hostViewerSession: left (sessionId=s1 connectionId=conn-1)");
    await vi.advanceTimersByTimeAsync(60000);
    expect(beat.heartbeat).toHaveBeenCalledTimes(1);
  });

  it("logs a failed leave and still completes", async () => {
    const viewer = viewerApi();
    viewer.leave.mockRejectedValueOnce(new Error("gone"));
    const session = makeSession(viewer);
    await session.join("s1", "es");
    await session.leave();
    expect(logger.lines()).toContain("warn hostViewerSession: leave failed (sessionId=s1 connectionId=conn-1 error=gone)");
  });

  it("a join answered after a later join sets nothing and leaves its connection", async () => {
    const first = deferred<boolean>();
    const viewer = viewerApi();
    viewer.join.mockReturnValueOnce(first.promise);
    const beat = heartbeatApi();
    const session = makeSession(viewer, beat);
    const joiningA = session.join("A", "es");
    expect(await session.join("B", "de")).toBe(true);
    first.resolve(true);
    expect(await joiningA).toBe(false);
    expect([session.sessionId, session.connectionId]).toEqual(["B", "conn-2"]);
    expect(viewer.leave).toHaveBeenCalledWith("A", "conn-1");
    expect(beat.heartbeat.mock.calls.map(([input]) => input.connectionId)).toEqual(["conn-2"]);
  });

  it("a join answered after leave starts no heartbeat", async () => {
    const pending = deferred<boolean>();
    const viewer = viewerApi(() => pending.promise);
    const beat = heartbeatApi();
    const session = makeSession(viewer, beat);
    const joining = session.join("A", "es");
    await session.leave();
    pending.resolve(true);
    expect(await joining).toBe(false);
    expect(session.sessionId).toBeNull();
    expect(viewer.leave).toHaveBeenCalledWith("A", "conn-1");
    await vi.advanceTimersByTimeAsync(60000);
    expect(beat.heartbeat).not.toHaveBeenCalled();
  });

  it("a join over an established connection stops its heartbeat without leaving it", async () => {
    const viewer = viewerApi();
    const beat = heartbeatApi();
    const session = makeSession(viewer, beat);
    await session.join("A", "es");
    await session.join("B", "es");
    expect(viewer.leave).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(30000);
    expect(beat.heartbeat.mock.calls.map(([input]) => input.connectionId)).toEqual(["conn-1", "conn-2", "conn-2"]);
  });
});
