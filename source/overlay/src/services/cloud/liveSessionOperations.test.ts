import { describe, expect, it, vi } from "vitest";

import { liveSessionOperations } from "./liveSessionOperations";

describe("liveSessionOperations", () => {
  it("reduces users to their listed fields, absent texts and flags to null, times only when numbers", async () => {
    const getSessionUsers = vi.fn(async () => [
      { cognitoUsername: "a", selectedLanguage: "es", connectionStatus: "ACTIVE", connectedAt: 5, lastActiveAt: "later", extra: "dropped" },
      null,
    ]);
    const operations = liveSessionOperations({ getSessionUsers, fetchSessionInfo: vi.fn(), forceDisconnectUser: vi.fn() } as never);
    expect(await operations.getSessionUsers("s1", false)).toEqual([
      {
        cognitoUsername: "a",
        name: null,
        selectedLanguage: "es",
        selectedLanguageName: null,
        selectedLanguageFlag: null,
        selectedVoice: null,
        connectionStatus: "ACTIVE",
        connectedAt: 5,
        latencyMs: null,
        isHost: null,
      },
    ]);
    expect(getSessionUsers).toHaveBeenCalledWith("s1", false);
  });

  it.each([
    [null, null],
    [
      { sessionId: "s1", sessionStatus: "ACTIVE", startedAt: 1700, sessionName: "dropped" },
      { sessionId: "s1", sessionStatus: "ACTIVE", terminationReason: null, startedAt: 1700 },
    ],
    [
      { sessionId: "s1", sessionStatus: "TERMINATED", terminationReason: "AUTO_NO_HOST", startedAt: "2024-01-01" },
      { sessionId: "s1", sessionStatus: "TERMINATED", terminationReason: "AUTO_NO_HOST", startedAt: null },
    ],
  ])("summarises the session info %o", async (info, summary) => {
    const operations = liveSessionOperations({ getSessionUsers: vi.fn(), fetchSessionInfo: async () => info, forceDisconnectUser: vi.fn() });
    expect(await operations.fetchSessionInfo("s1")).toEqual(summary);
  });
});
