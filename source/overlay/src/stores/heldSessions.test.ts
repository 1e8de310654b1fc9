// @vitest-environment node
// A main page that starts while the native side holds a hosted session: what it reads, which
// sessions it takes back, and what it lets go of, with quit protection as the native side sees it.

import { describe, expect, it, vi } from "vitest";

import { QuitProtectionAggregate } from "../audio/quitProtection";
import english from "../i18n/locales/en/common.json";
import { recordingLogger } from "../test-helpers/recordingLogger";
import { HELD_SESSION_MESSAGE_KEYS, HeldSessions, heldSessionOutcome, type HeldOutcome } from "./heldSessions";

const HELD = { sessionId: "s1", connectionId: "c-old" };

describe("heldSessionOutcome", () => {
  it.each<[string, boolean, unknown, HeldOutcome]>([
    ["hosted with the same connection", true, { hostConnectionId: "c-old", sessionStatus: "ACTIVE" }, "resume"],
    ["the stored sign-in gone", false, { hostConnectionId: "c-old", sessionStatus: "ACTIVE" }, "signed-out"],
    ["ended at the service", true, { hostConnectionId: "c-old", sessionStatus: "TERMINATED" }, "ended"],
    ["taken by another computer", true, { hostConnectionId: "c-other", sessionStatus: "ACTIVE" }, "displaced"],
    ["hosted by nobody", true, { hostConnectionId: null, sessionStatus: "ACTIVE" }, "displaced"],
    ["no answer", true, null, "displaced"],
    ["the service unreachable", true, new Error("A network error has occurred."), "resume"],
  ])("%s: %s", async (_case, signedIn, answer, outcome) => {
    const getMyHostConnection = vi.fn(async () => {
      if (answer instanceof Error) throw answer;
      return answer as { hostConnectionId: string | null };
    });
    expect(await heldSessionOutcome(HELD, { signedIn, getMyHostConnection }, recordingLogger())).toBe(outcome);
    expect(getMyHostConnection).toHaveBeenCalledTimes(signedIn ? 1 : 0);
  });
});

function harness(native: unknown) {
  const aggregate = new QuitProtectionAggregate();
  const invoke = vi.fn(async (command: string, _args?: Record<string, unknown>) => (command === "held_sessions" ? native : null));
  // The interface language may change between start and settle: the text is the one of settle.
  const language = { code: "en" };
  const held = new HeldSessions({ aggregate, invoke, logger: recordingLogger(), translate: (key) => `${language.code}:${key}` });
  const protection = () => invoke.mock.calls.filter(([command]) => command === "set_quit_protection").map(([, args]) => args);
  const order: string[] = [];
  const deps = (answer: { hostConnectionId: string | null; sessionStatus?: string } | null, signedIn = true) => ({
    signedIn,
    getMyHostConnection: async () => answer,
    adoptOverlays: vi.fn(async (sessionId: string) => void order.push(`adopt ${sessionId}`)),
    closeOverlays: vi.fn(async (sessionId: string) => void order.push(`close ${sessionId}`)),
    pushMessage: vi.fn((text: string) => void order.push(`message ${text}`)),
  });
  return { aggregate, invoke, held, protection, order, deps, language };
}

describe("HeldSessions", () => {
  it("a held session read at start keeps protection on and names it from the page's first word", async () => {
    const h = harness([HELD, { sessionId: "", connectionId: "x" }, "junk"]);
    expect(await h.held.start()).toEqual([HELD]);
    await h.aggregate.resend(h.invoke);
    expect(h.protection()).toEqual([{ protected: true, hosted: [HELD] }]);
  });

  it.each([
    ["nothing held", []],
    ["an unreadable answer", { sessionId: "s1" }],
  ])("%s: the start's word switches protection off", async (_case, native) => {
    const h = harness(native);
    expect(await h.held.start()).toEqual([]);
    await h.aggregate.resend(h.invoke);
    expect(h.protection()).toEqual([{ protected: false }]);
  });

  it("a session it can take back has its overlays fed again and is offered to the control panel; protection stays on", async () => {
    const h = harness([HELD]);
    await h.held.start();
    await h.aggregate.resend(h.invoke);
    const deps = h.deps({ hostConnectionId: "c-old", sessionStatus: "ACTIVE" });
    await h.held.settle(deps);
    expect(h.order).toEqual(["adopt s1"]);
    expect(h.held.toResume).toEqual(HELD);
    expect(h.protection()).toEqual([{ protected: true, hosted: [HELD] }]);
    h.held.resumeTaken("s1");
    expect(h.held.toResume).toBeNull();
  });

  it.each<[string, { hostConnectionId: string | null; sessionStatus?: string } | null, boolean, string]>([
    ["the stored sign-in is gone", { hostConnectionId: "c-old", sessionStatus: "ACTIVE" }, false, "sessions.held.signedOut"],
    ["the service ended the session", { hostConnectionId: null, sessionStatus: "TERMINATED" }, true, "sessions.held.ended"],
    ["another computer took it", { hostConnectionId: "c-other", sessionStatus: "ACTIVE" }, true, "sessions.held.displaced"],
  ])("when %s: its overlay windows close, the messages say so in the current language, then protection goes off", async (_case, answer, signedIn, key) => {
    const h = harness([HELD]);
    await h.held.start();
    await h.aggregate.resend(h.invoke);
    h.language.code = "de";
    await h.held.settle(h.deps(answer, signedIn));
    expect(h.order).toEqual(["close s1", `message de:${key}`]);
    expect(h.held.toResume).toBeNull();
    expect(h.protection()).toEqual([{ protected: true, hosted: [HELD] }, { protected: false }]);
  });

  it("each message is a text of the English catalogue", () => {
    const text = (key: string) => key.split(".").reduce<unknown>((node, part) => (node as Record<string, unknown> | undefined)?.[part], english);
    for (const key of Object.values(HELD_SESSION_MESSAGE_KEYS)) expect(text(key), key).toMatch(/^The session that was live when the window started again /);
  });
});
