// @vitest-environment node
// A main page that starts while the native side holds a hosted session: what it reads, which
// sessions it takes back, and what it lets go of, with quit protection as the native side sees it.

import { describe, expect, it, vi } from "vitest";

import { QuitProtectionAggregate } from "../audio/quitProtection";
import { deferred } from "../test-helpers/deferred";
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
  const order: string[] = [];
  const exitAnswers: Array<Error | boolean> = [];
  const exitHostSession = vi.fn(async (sessionId: string, connectionId: string) => {
    order.push(`exit ${sessionId} ${connectionId}`);
    const answer = exitAnswers.shift() ?? true;
    if (answer instanceof Error) throw answer;
    return answer;
  });
  const held = new HeldSessions({ aggregate, invoke, exitHostSession, logger: recordingLogger(), translate: (key) => `${language.code}:${key}` });
  const protection = () => invoke.mock.calls.filter(([command]) => command === "set_quit_protection").map(([, args]) => args);
  const deps = (answer: { hostConnectionId: string | null; sessionStatus?: string } | null, signedIn = true) => ({
    signedIn,
    getMyHostConnection: async () => answer,
    adoptOverlays: vi.fn(async (sessionId: string) => void order.push(`adopt ${sessionId}`)),
    closeOverlays: vi.fn(async (sessionId: string) => void order.push(`close ${sessionId}`)),
    pushMessage: vi.fn((text: string) => void order.push(`message ${text}`)),
  });
  return { aggregate, invoke, held, protection, order, deps, language, exitAnswers, exitHostSession };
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

  // The sign-in check could not reach the user pool; then the sign-in settles one way or another.
  it.each<[string, "signed-in" | "refused" | "released meanwhile", string[], Array<Record<string, unknown>>, boolean]>([
    ["the stored sign-in then succeeds", "signed-in", ["adopt s1"], [{ protected: true, hosted: [HELD] }], true],
    ["the service then refuses it", "refused", ["close s1", "message en:sessions.held.signedOut"], [{ protected: true, hosted: [HELD] }, { protected: false }], false],
    ["a sign-out releases it meanwhile", "released meanwhile", ["exit s1 c-old"], [{ protected: true, hosted: [HELD] }, { protected: false }], false],
  ])("an unreachable user pool at start keeps it held with protection on until %s", async (_case, then, order, protection, offered) => {
    const h = harness([HELD]);
    await h.held.start();
    await h.aggregate.resend(h.invoke);
    const signIn = deferred<boolean>();
    const deps = { ...h.deps({ hostConnectionId: "c-old", sessionStatus: "ACTIVE" }, false), signInUnreachable: true, signInSettled: () => signIn.promise };
    const settling = h.held.settle(deps);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect([h.order, h.held.toResume, h.protection(), h.aggregate.seededSessions]).toEqual([[], null, [{ protected: true, hosted: [HELD] }], [HELD]]);
    if (then === "released meanwhile") await h.held.release();
    signIn.resolve(then === "signed-in");
    await settling;
    expect(h.order).toEqual(order);
    expect(h.protection()).toEqual(protection);
    expect(h.held.toResume).toEqual(offered ? HELD : null);
  });

  // A sign-out releases the session while settle awaits; after it the status read fails, which
  // alone would take the session back.
  it.each<[string, "status read" | "overlay adoption", string[]]>([
    ["its status is read", "status read", ["exit s1 c-old"]],
    ["its overlay windows are fed again", "overlay adoption", ["adopt s1", "exit s1 c-old"]],
  ])("a session released while %s is not offered to the control panel", async (_case, during, order) => {
    const h = harness([HELD]);
    await h.held.start();
    await h.aggregate.resend(h.invoke);
    const status = deferred<{ hostConnectionId: string; sessionStatus: string }>();
    const adopted = deferred<void>();
    const deps = {
      ...h.deps(null),
      getMyHostConnection: () => (during === "status read" ? status.promise : Promise.resolve({ hostConnectionId: "c-old", sessionStatus: "ACTIVE" })),
      adoptOverlays: vi.fn(async (sessionId: string) => {
        h.order.push(`adopt ${sessionId}`);
        if (during === "overlay adoption") await adopted.promise;
      }),
    };
    const settling = h.held.settle(deps);
    await new Promise((resolve) => setTimeout(resolve, 0));
    await h.held.release();
    if (during === "status read") status.reject(new Error("No current user"));
    adopted.resolve();
    await settling;
    expect(h.order).toEqual(order);
    expect(h.held.toResume).toBeNull();
    expect(h.protection()).toEqual([{ protected: true, hosted: [HELD] }, { protected: false }]);
  });

  it("a quit during a sign-out's release joins it: each held session is released once", async () => {
    const h = harness([HELD]);
    await h.held.start();
    await h.held.settle(h.deps({ hostConnectionId: "c-old", sessionStatus: "ACTIVE" }));
    const exited = deferred<boolean>();
    h.exitHostSession.mockImplementationOnce(() => exited.promise);
    const signOut = h.held.release();
    const quit = h.held.release();
    exited.resolve(true);
    await Promise.all([signOut, quit]);
    expect(h.exitHostSession).toHaveBeenCalledTimes(1);
    expect(h.aggregate.seededSessions).toEqual([]);
    await h.held.release();
    expect(h.exitHostSession).toHaveBeenCalledTimes(1);
  });

  it.each<[string, Error | boolean]>([
    ["the service releases it", true],
    ["the release fails", new Error("A network error has occurred.")],
  ])("a sign-out or quit before it is taken back releases it with its connection, then protection goes off (%s)", async (_case, answer) => {
    const h = harness([HELD]);
    await h.held.start();
    await h.aggregate.resend(h.invoke);
    await h.held.settle(h.deps({ hostConnectionId: "c-old", sessionStatus: "ACTIVE" }));
    h.exitAnswers.push(answer);
    h.invoke.mockImplementation(async (command: string) => void h.order.push(command));
    await h.held.release();
    expect(h.order).toEqual(["adopt s1", "exit s1 c-old", "set_quit_protection"]);
    expect(h.protection().at(-1)).toEqual({ protected: false });
    expect([h.held.toResume, h.aggregate.seededSessions]).toEqual([null, []]);
  });

  it("a session a controller took back is left to its controller by a sign-out and by a failed status read", async () => {
    const h = harness([HELD]);
    await h.held.start();
    await h.held.settle(h.deps({ hostConnectionId: "c-old", sessionStatus: "ACTIVE" }));
    h.aggregate.noteHosted({}, HELD);
    await h.held.release();
    await h.held.resumeFailed("s1");
    expect(h.order).toEqual(["adopt s1"]);
    expect(h.exitHostSession).not.toHaveBeenCalled();
  });

  it("an offered session whose status could not be read is released, its windows close and the messages say so; protection goes off", async () => {
    const h = harness([HELD]);
    await h.held.start();
    await h.aggregate.resend(h.invoke);
    await h.held.settle(h.deps({ hostConnectionId: "c-old", sessionStatus: "ACTIVE" }));
    h.held.resumeTaken("s1");
    await h.held.resumeFailed("s1");
    expect(h.order).toEqual(["adopt s1", "exit s1 c-old", "close s1", "message en:sessions.held.unread"]);
    expect(h.protection()).toEqual([{ protected: true, hosted: [HELD] }, { protected: false }]);
  });
});
