import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { makeAutoObservable } from "mobx";
import { afterEach, describe, expect, it, vi } from "vitest";

import { guardedScreens } from "../pages/MainWindowErrorScreen";
import { runOpenSettingsHandlers } from "../services/openSettingsHandlers";
import { runQuitRequestedHandlers } from "../services/quitRequestedHandlers";
import { MessagesStore } from "../stores/messagesStore";
import { SchedulesStore } from "../stores/schedulesStore";
import { SessionDeadlinesStore } from "../stores/sessionDeadlinesStore";
import { SessionSelectionStore } from "../stores/sessionSelectionStore";
import { FakeHostBridge } from "../test-helpers/fakeHostBridge";
import { fakeController, fakeSessionsDeps } from "../test-helpers/fakeSessionDeps";
import { recordingLogger } from "../test-helpers/recordingLogger";
import { renderTranslated } from "../test-helpers/renderTranslated";
import { ControlPanelRoot, signOutEverywhere, type ControlPanelDeps, type RootController } from "./ControlPanelRoot";
import { KeepScreenOnController } from "./settings/keepScreenOnController";

afterEach(cleanup);

function fakeAuth(log: string[]) {
  return makeAutoObservable({
    hasChecked: true,
    isAuthenticated: false,
    sessionExpired: false,
    isLoading: false,
    nextChallenge: null as null | "otp" | "password",
    error: "",
    storedSessionUnread: false,
    async checkAuthenticated() {
      log.push("checkAuthenticated");
    },
    async initiateAuth(identifier: string) {
      log.push(`initiateAuth ${identifier}`);
      this.nextChallenge = "otp";
    },
    async verifyOtp(code: string) {
      log.push(`verifyOtp ${code}`);
    },
    async resendOtp() {
      log.push("resendOtp");
    },
    async signInWithPassword(identifier: string, password: string) {
      log.push(`password ${identifier} ${password}`);
    },
    async signOut() {
      log.push("signOut");
      this.isAuthenticated = false;
      this.nextChallenge = null;
    },
  });
}

function makeDeps(overrides: Partial<ControlPanelDeps> = {}) {
  const log: string[] = [];
  const auth = fakeAuth(log);
  const user = makeAutoObservable({
    profile: null as null | { canHost?: boolean; betaAccess?: boolean; name?: string },
    isLoading: false,
    error: null as string | null,
    answered: false,
    async fetchProfile() {
      log.push("fetchProfile");
    },
    reset() {
      log.push("profile reset");
      this.profile = null;
    },
  });
  const sessions = fakeSessionsDeps(log);
  const host = sessions.host;
  const controllers: RootController[] = [];
  const overlayRecords: Array<{ sessionId: string }> = [];
  const deps: ControlPanelDeps = {
    ...sessions.deps,
    overlays: { ...sessions.deps.overlays, overlays: overlayRecords },
    auth,
    regions: makeAutoObservable({
      environment: "prod",
      currentRegionCode: "ap-southeast-2",
      availableRegions: [
        { code: "ap-southeast-2", config: { name: "Sydney", displayName: "Sydney" } },
        { code: "sa-east-1", config: { name: "SaoPaulo", displayName: "" } },
      ],
      currentRegion: { frontendUrl: "https://app.dorvane.live", country: "au" },
      config: { defaultFrontendUrl: "https://app.dorvane.invalid" },
      capabilities: { hostMonitorOutputs: true },
      changeRegion: vi.fn(),
    }),
    user,
    host,
    feed: { lanMode: false, localUrl: "", lanUrl: null, setLanMode: vi.fn() },
    messages: new MessagesStore(),
    selection: new SessionSelectionStore(),
    ownedControllers: () => controllers.filter((each) => each.hasHostOwnership),
    wakeLock: new KeepScreenOnController({
      isSupported: true,
      request: async () => ({ release: async () => {} }),
      readPersisted: () => false,
      persist: () => {},
      onVisibilityRegained: () => () => {},
    }),
    quit: { invoke: async (cmd) => void log.push(cmd), closeToTray: async () => void log.push("close to tray") },
    ...overrides,
  };
  return { deps, log, auth, user, host, controllers, sessions, overlayRecords };
}

// The workspace heading holds the name in its own direction run.
const sessionHeading = (name: string) => (_: string, element: Element | null) =>
  element?.tagName === "P" && element.textContent === `Session: ${name}`;

describe("ControlPanelRoot", () => {
  it("signs in by code: the code step disables the e-mail field and hides Sign in", async () => {
    const { deps, log } = makeDeps();
    await renderTranslated(<ControlPanelRoot deps={deps} />);
    const email = screen.getByLabelText<HTMLInputElement>("Email Address");
    expect(screen.getAllByRole("option").map((option) => option.textContent)).toContain("SaoPaulo");
    fireEvent.change(email, { target: { value: "not an address" } });
    fireEvent.submit(email.form!);
    expect(log).toEqual([]);
    fireEvent.change(email, { target: { value: "host@demo.test" } });
    fireEvent.submit(email.form!);
    await waitFor(() => expect(screen.getByLabelText("One-time code")).toBeTruthy());
    expect(log).toEqual(["initiateAuth host@demo.test"]);
    expect(email.disabled).toBe(true);
    expect(screen.queryByRole("button", { name: "Sign in" })).toBeNull();
    expect(document.activeElement).toBe(screen.getByLabelText("One-time code"));
    fireEvent.click(screen.getByRole("button", { name: "Resend Code" }));
    fireEvent.change(screen.getByLabelText("One-time code"), { target: { value: "123456" } });
    fireEvent.click(screen.getByRole("button", { name: "Verify code" }));
    expect(log).toEqual(["initiateAuth host@demo.test", "resendOtp", "verifyOtp 123456"]);
  });

  it.each<[string, null | "otp" | "password", string | null, string]>([
    ["identifier", null, null, "Sign in"],
    ["code", "otp", "One-time code", "Verify code"],
    ["password", "password", "Password", "Sign in"],
  ])("ignores a submit on the %s step while the store is loading, and an empty one", async (_step, challenge, label, submit) => {
    const { deps, auth, log } = makeDeps();
    await renderTranslated(<ControlPanelRoot deps={deps} />);
    fireEvent.change(screen.getByLabelText("Email Address"), { target: { value: "host@demo.test" } });
    act(() => {
      auth.nextChallenge = challenge;
    });
    const field = label ? screen.getByLabelText<HTMLInputElement>(label, { selector: "input" }) : null;
    const form = (field ?? screen.getByLabelText<HTMLInputElement>("Email Address")).form!;
    if (field) {
      expect(field.required).toBe(true);
      fireEvent.submit(form);
      expect(log).toEqual([]);
      fireEvent.change(field, { target: { value: "123456" } });
    }
    act(() => {
      auth.isLoading = true;
    });
    fireEvent.submit(form);
    fireEvent.submit(form);
    expect(log).toEqual([]);
    act(() => {
      auth.isLoading = false;
    });
    fireEvent.click(screen.getByRole("button", { name: submit }));
    expect(log).toHaveLength(1);
  });

  it("focuses the e-mail field at start and again when its request ends", async () => {
    const { deps, auth } = makeDeps();
    await renderTranslated(<ControlPanelRoot deps={deps} />);
    const email = screen.getByLabelText("Email Address");
    expect(document.activeElement).toBe(email);
    // A browser drops the focus of the field it disables; jsdom does not, so the test does.
    act(() => {
      auth.isLoading = true;
      email.blur();
    });
    act(() => {
      auth.isLoading = false;
      auth.error = "No account found";
    });
    expect(document.activeElement).toBe(email);
  });

  it("shows the store's error and keeps what was typed", async () => {
    const { deps, auth } = makeDeps();
    await renderTranslated(<ControlPanelRoot deps={deps} />);
    fireEvent.change(screen.getByLabelText("Email Address"), { target: { value: "nobody@demo.test" } });
    act(() => {
      auth.error = "No account found";
    });
    expect(screen.getByRole("alert").textContent).toBe("No account found");
    expect(screen.getByLabelText<HTMLInputElement>("Email Address").value).toBe("nobody@demo.test");
  });

  it.each([
    [{ canHost: false }, [], ["Ask your venue admin to add you as a host, or use the viewer app at https://app.dorvane.live."]],
    [{ canHost: true }, [], ["You don't have any venues assigned yet.", "Contact an administrator to be assigned to a venue."]],
  ])("gates %j with %j venues", async (profile, venues, texts) => {
    const { deps, auth, user, host } = makeDeps();
    act(() => {
      auth.isAuthenticated = true;
      user.profile = profile;
      host.venues = venues;
    });
    await renderTranslated(<ControlPanelRoot deps={deps} />);
    const gate = screen.getByTestId("host-gate");
    expect(within(gate).getAllByText(/./, { selector: "p" }).map((p) => p.textContent)).toEqual(texts);
  });

  it("checks while the profile loads, then shows the frame with the loopback feed address", async () => {
    const { deps, auth, user, host, log } = makeDeps();
    act(() => {
      auth.isAuthenticated = true;
    });
    await renderTranslated(<ControlPanelRoot deps={deps} />);
    expect(screen.getByText("Checking session…")).toBeTruthy();
    expect(log).toEqual(["fetchProfile", "fetchMyVenues"]);
    act(() => {
      user.profile = { canHost: true, name: "Ada" };
      host.venues = [{ venueId: "v1" }];
    });
    expect(screen.getByTestId("app-shell")).toBeTruthy();
    expect(screen.getByRole("contentinfo").textContent).toContain("OBS server: http://127.0.0.1:4984");
    await act(() => runOpenSettingsHandlers());
    expect(screen.getByTestId("settings-view")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Reports" }));
    expect(screen.getByTestId("reports-view")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Reports" }).getAttribute("aria-current")).toBe("page");
  });

  it("checks only while the first venue listing runs: a retry or a refresh runs behind the gate or the frame", async () => {
    const { deps, auth, user, host } = makeDeps();
    act(() => {
      auth.isAuthenticated = true;
      user.profile = { canHost: true, name: "Ada" };
      host.bootstrapLoading = true;
    });
    await renderTranslated(<ControlPanelRoot deps={deps} />);
    expect(screen.getByText("Checking session…")).toBeTruthy();
    act(() => {
      host.bootstrapLoading = false;
      host.venuesListed = true;
      host.venuesAnswered = false;
    });
    expect(screen.getByTestId("host-gate")).toBeTruthy();
    act(() => void (host.bootstrapLoading = true));
    expect([screen.queryByText("Checking session…"), screen.queryByTestId("host-gate") !== null]).toEqual([null, true]);
    act(() => {
      host.bootstrapLoading = false;
      host.venuesAnswered = true;
      host.venues = [{ venueId: "v1" }];
    });
    act(() => void (host.bootstrapLoading = true));
    expect([screen.queryByText("Checking session…"), screen.queryByTestId("app-shell") !== null]).toEqual([null, true]);
  });

  it("shows the not-host gate with Sign out when the read answered no profile", async () => {
    const { deps, auth, user, log } = makeDeps();
    act(() => {
      auth.isAuthenticated = true;
    });
    await renderTranslated(<ControlPanelRoot deps={deps} />);
    expect(screen.getByText("Checking session…")).toBeTruthy();
    act(() => {
      user.answered = true;
    });
    expect(screen.getByTestId("host-gate").textContent).toContain("Ask your venue admin to add you as a host");
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await waitFor(() => expect(log).toContain("profile reset"));
  });

  it("keeps checking, under the drag strip with the window controls, while a failed read is retried", async () => {
    const { deps, auth, user } = makeDeps();
    act(() => {
      auth.isAuthenticated = true;
      user.error = "Failed to fetch profile";
    });
    await renderTranslated(<ControlPanelRoot deps={deps} />);
    expect(screen.getByText("Checking session…")).toBeTruthy();
    expect(screen.queryByTestId("host-gate")).toBeNull();
    const strip = document.querySelector(".auth-drag-strip") as HTMLElement;
    expect(within(strip).getAllByRole("button").map((button) => button.getAttribute("aria-label"))).toEqual(["Minimize", "Maximize", "Close to tray"]);
  });

  it("shows the expired notice over everything; signing in again signs out", async () => {
    const { deps, auth, user, host, log } = makeDeps();
    act(() => {
      auth.isAuthenticated = true;
      auth.sessionExpired = true;
      user.profile = { canHost: true };
      host.venues = [{ venueId: "v1" }];
    });
    await renderTranslated(<ControlPanelRoot deps={deps} />);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Sign in again" }));
    expect(document.querySelector(".auth-drag-strip .titlebar-btn.close")).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Sign in again" }));
    await waitFor(() => expect(log).toContain("host reset"));
    expect(log.slice(-3)).toEqual(["signOut", "profile reset", "host reset"]);
  });

  it("opens the quit dialog for one owned session; Enter minimises, Escape cancels", async () => {
    const { deps, controllers, log } = makeDeps();
    controllers.push(fakeController("s1", log, "live"));
    await renderTranslated(<ControlPanelRoot deps={deps} />);
    await act(() => runQuitRequestedHandlers());
    const dialog = screen.getByRole("dialog");
    expect(dialog.textContent).toContain("1 session(s) are live.");
    expect(document.activeElement?.textContent).toBe("Minimize to tray");
    fireEvent.keyDown(screen.getByRole("button", { name: "Cancel" }), { key: "Enter" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(log).toEqual(["close to tray"]);
    await act(() => runQuitRequestedHandlers());
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(log).toEqual(["close to tray"]);
  });

  it("ends every owned session, then exits", async () => {
    const { deps, controllers, log } = makeDeps();
    controllers.push(fakeController("s1", log, "live"), fakeController("s2", log, "live"));
    await renderTranslated(<ControlPanelRoot deps={deps} />);
    await act(() => runQuitRequestedHandlers());
    fireEvent.click(screen.getByRole("button", { name: "End sessions & quit" }));
    await waitFor(() => expect(log).toEqual(["end s1", "end s2", "exit_app"]));
  });

  // A session still hosted from the page before, not yet taken back by a controller.
  it.each([
    ["End sessions & quit", "end s1"],
    ["Exit hosting & quit", "exit s1"],
  ])("%s releases a held session not taken back after the owned sessions, then exits", async (button, step) => {
    const { deps, controllers, log } = makeDeps();
    controllers.push(fakeController("s1", log, "live"));
    const held = { toResume: null, resumeTaken: () => {}, release: async () => void log.push("release held") };
    await renderTranslated(<ControlPanelRoot deps={{ ...deps, held }} />);
    await act(() => runQuitRequestedHandlers());
    fireEvent.click(screen.getByRole("button", { name: button }));
    await waitFor(() => expect(log).toEqual([step, "release held", "exit_app"]));
  });

  it.each<[string, string[], string[], string]>([
    ["only a held session not taken back", [], ["held"], "1 session(s) are live."],
    ["a held session beside an owned one", ["s1"], ["held"], "2 session(s) are live."],
    ["a held session its controller is taking back", ["held"], ["held"], "1 session(s) are live."],
  ])("a quit with %s asks before releasing", async (_case, owned, notTakenBack, text) => {
    const { deps, controllers, log } = makeDeps();
    for (const sessionId of owned) controllers.push(fakeController(sessionId, log, "live"));
    const held = { toResume: null, resumeTaken: () => {}, notTakenBack: () => notTakenBack, release: async () => void log.push("release held") };
    await renderTranslated(<ControlPanelRoot deps={{ ...deps, held }} />);
    await act(() => runQuitRequestedHandlers());
    expect(screen.getByRole("dialog").textContent).toContain(text);
    expect(log).toEqual([]);
  });
});

describe("signOutEverywhere", () => {
  it("exits every owned session and closes its overlays, leaves a viewer session first, and resets even when sign-out fails", async () => {
    const messages = new MessagesStore();
    messages.push("Live updates disrupted — reconnecting…");
    const { deps, controllers, log, auth } = makeDeps({ messages });
    const orchestration = deps.orchestration();
    deps.orchestration = () => ({ ...orchestration, teardownSession: async (sessionId: string) => void log.push(`teardown ${sessionId}`) });
    controllers.push(fakeController("s1", log, "live"), fakeController("s2", log, "live"));
    deps.selection.select({ sessionId: "v", sessionName: "V", mode: "host-viewer" });
    auth.signOut = async () => {
      log.push("signOut");
      throw new Error("pool unreachable");
    };
    await signOutEverywhere(deps);
    expect(log).toEqual(["exit s1", "teardown s1", "exit s2", "teardown s2", "leave viewer", "teardown v", "signOut", "profile reset", "host reset"]);
    expect(deps.selection.selectedSession).toBeNull();
    expect(messages.count).toBe(0);
  });

  it("closes the overlay windows of sessions not hosted here, each session once", async () => {
    const { deps, controllers, log, overlayRecords } = makeDeps();
    const orchestration = deps.orchestration();
    deps.orchestration = () => ({ ...orchestration, teardownSession: async (sessionId: string) => void log.push(`teardown ${sessionId}`) });
    controllers.push(fakeController("s1", log, "live"));
    // s2 was left with Exit hosting and stays selected; s3 was never taken live.
    deps.selection.select({ sessionId: "s2", sessionName: "Left" });
    overlayRecords.push({ sessionId: "s1" }, { sessionId: "s3" }, { sessionId: "s2" }, { sessionId: "s3" });
    await signOutEverywhere(deps);
    expect(log).toEqual(["exit s1", "teardown s1", "teardown s2", "teardown s3", "signOut", "profile reset", "host reset"]);
  });

  it("releases a held session not yet taken back while the tokens still exist, whatever the release answers", async () => {
    const { deps, controllers, log } = makeDeps();
    const orchestration = deps.orchestration();
    deps.orchestration = () => ({ ...orchestration, teardownSession: async (sessionId: string) => void log.push(`teardown ${sessionId}`) });
    controllers.push(fakeController("s1", log, "live"));
    deps.held = {
      toResume: null,
      resumeTaken: () => {},
      release: async () => {
        log.push("release held");
        throw new Error("A network error has occurred.");
      },
    };
    await signOutEverywhere(deps);
    expect(log).toEqual(["exit s1", "teardown s1", "release held", "signOut", "profile reset", "host reset"]);
  });
});

describe("sessions view", () => {
  function signedIn() {
    const made = makeDeps();
    act(() => {
      made.auth.isAuthenticated = true;
      made.user.profile = { canHost: true, name: "Ada" };
      made.host.venues = [{ venueId: "v1", venueName: "Grace Hall", email: "host@demo.test" }];
      made.host.hostedSessions = [
        { sessionId: "s1", sessionName: "Morning", sessionStatus: "CREATED", venueId: "v1" },
        { sessionId: "s2", sessionName: "Evening", sessionStatus: "ACTIVE", venueId: "v1" },
      ];
    });
    return made;
  }

  it("opens a session: its controller comes with it, the binding follows the selection and Back returns", async () => {
    const { deps, sessions } = signedIn();
    await renderTranslated(<ControlPanelRoot deps={deps} />);
    expect(sessions.calls).toEqual(["hydrate"]);
    fireEvent.click(screen.getByRole("button", { name: "Open \u2068Morning\u2069" }));
    expect(screen.getByTestId("session-workspace")).toBeTruthy();
    expect(screen.queryByText("Waiting for lifecycle controller")).toBeNull();
    expect(screen.getByRole("button", { name: "Start Session" })).toBeTruthy();
    expect(screen.getByTestId("session-workspace-overlays")).toBeTruthy();
    expect(sessions.calls).toContain("bindHost s1");
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(screen.getByTestId("sessions-workspace")).toBeTruthy();
    expect(sessions.calls.slice(-2)).toEqual(["teardown s1", "unbindHost s1"]);
  });

  it("shows the take-over dialog while waiting, and the cancelled notice after Cancel", async () => {
    const { deps, sessions } = signedIn();
    sessions.session.takeoverAnswers = [async () => ({ kind: "force-disconnect-requested", waitSeconds: 8 }), () => new Promise(() => {})];
    await renderTranslated(<ControlPanelRoot deps={deps} />);
    fireEvent.click(screen.getByRole("button", { name: "Take over \u2068Evening\u2069" }));
    await waitFor(() => expect(screen.getByText("Waiting for confirmation from the other host (8s)")).toBeTruthy());
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("Takeover result: cancelled")).toBeTruthy();
  });

  it("names a displaced session by its row and takes it back", async () => {
    const { deps, sessions } = signedIn();
    act(() => {
      sessions.session.isDisplaced = true;
      sessions.session.displacedSessionId = "s2";
    });
    sessions.session.takeoverAnswers = [async () => ({ kind: "claimed", sessionId: "s2" })];
    await renderTranslated(<ControlPanelRoot deps={deps} />);
    expect(screen.getByText("\u2068Evening\u2069 was taken over elsewhere — take back?")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Take back" }));
    await waitFor(() => expect(screen.getByTestId("session-workspace")).toBeTruthy());
    expect(screen.getByText("Takeover claimed")).toBeTruthy();
    await waitFor(() => expect(sessions.calls).toContain("resume s2 c-1"));
  });

  it("takes back a session the listing lacks: its status comes from the service, so it resumes", async () => {
    const { deps, sessions, host } = signedIn();
    act(() => {
      sessions.session.isDisplaced = true;
      sessions.session.displacedSessionId = "away";
    });
    host.serviceSessions = { away: { sessionId: "away", sessionName: "Vigil", sessionStatus: "ACTIVE", venueId: "v1" } };
    sessions.session.takeoverAnswers = [async () => ({ kind: "claimed", sessionId: "away" })];
    await renderTranslated(<ControlPanelRoot deps={deps} />);
    fireEvent.click(screen.getByRole("button", { name: "Take back" }));
    await waitFor(() => expect(screen.getByText(sessionHeading("Vigil"))).toBeTruthy());
    await waitFor(() => expect(sessions.calls).toContain("resume away c-1"));
    expect(screen.queryByText("UNKNOWN")).toBeNull();
  });

  // A session still hosted from this computer when the page started again, the listing lacking it.
  it("opens a held session offered for resuming and resumes it with the connection it is hosted with", async () => {
    const { deps, sessions, host } = signedIn();
    host.serviceSessions = { held: { sessionId: "held", sessionName: "Vigil", sessionStatus: "ACTIVE", venueId: "v1" } };
    interface Offer {
      toResume: { sessionId: string; connectionId: string } | null;
      resumeTaken(sessionId: string): void;
    }
    const held: Offer = makeAutoObservable<Offer>({
      toResume: { sessionId: "held", connectionId: "c-old" },
      resumeTaken(sessionId: string) {
        if (held.toResume?.sessionId === sessionId) held.toResume = null;
      },
    });
    await renderTranslated(<ControlPanelRoot deps={{ ...deps, held }} />);
    await waitFor(() => expect(screen.getByText(sessionHeading("Vigil"))).toBeTruthy());
    await waitFor(() => expect(sessions.calls).toContain("resume held c-old"));
    expect(held.toResume).toBeNull();
    expect(sessions.calls.filter((call) => call.startsWith("resume "))).toEqual(["resume held c-old"]);
  });

  it("a workspace opened for another session starts afresh, without the dialogs of the last one", async () => {
    const { deps } = signedIn();
    await renderTranslated(<ControlPanelRoot deps={deps} />);
    fireEvent.click(screen.getByRole("button", { name: "Open \u2068Morning\u2069" }));
    fireEvent.click(screen.getByRole("button", { name: "Share session" }));
    expect(screen.getByRole("dialog", { name: "Share session" })).toBeTruthy();
    act(() => deps.selection.select({ sessionId: "s2", sessionName: "Evening", venueId: "v1" }));
    expect(screen.getByText(sessionHeading("Evening"))).toBeTruthy();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("joins as host viewer and leaves the workspace when the service drops the viewer", async () => {
    const { deps, sessions } = signedIn();
    await renderTranslated(<ControlPanelRoot deps={deps} />);
    fireEvent.click(screen.getByRole("button", { name: "Join as Host Viewer \u2068Evening\u2069" }));
    await waitFor(() => expect(screen.getByTestId("host-viewer-workspace")).toBeTruthy());
    expect(sessions.calls).toContain("bindAudience s2");
    act(() => {
      sessions.hostViewer.disconnected = true;
    });
    expect(screen.getByTestId("sessions-workspace")).toBeTruthy();
    expect(sessions.calls.slice(-2)).toEqual(["unbindAudience s2", "teardown s2"]);
  });

  it("creates a session from the dialog and opens it", async () => {
    const { deps, host } = signedIn();
    act(() => {
      host.selectedVenue = host.venues[0];
      host.transcribeLanguages = [{ code: "en", name: "English" }];
    });
    await renderTranslated(<ControlPanelRoot deps={deps} />);
    fireEvent.click(screen.getByRole("button", { name: "Create session" }));
    fireEvent.change(screen.getByLabelText("Session name"), { target: { value: "Late" } });
    fireEvent.change(screen.getByLabelText("Source language"), { target: { value: "en" } });
    fireEvent.click(within(screen.getByTestId("create-session-form")).getByRole("button", { name: "Create session" }));
    await waitFor(() => expect(screen.getByText(sessionHeading("Late"))).toBeTruthy());
    expect(deps.selection.selectedSession).toEqual({ sessionId: "s-1", sessionName: "Late", venueId: "v1" });
  });

  it("starts the alarm runners only once the venue listing has answered", async () => {
    const bridge = new FakeHostBridge();
    const uninstall = bridge.install();
    try {
      const schedules = new SchedulesStore({ storage: null, logger: recordingLogger(), currentZone: () => "UTC" });
      const deadlines = new SessionDeadlinesStore({ storage: null, logger: recordingLogger() });
      const { deps, user, host } = signedIn();
      act(() => {
        user.profile = { canHost: true, name: "Ada", cognitoUsername: "ada" } as typeof user.profile;
        host.venuesAnswered = false;
      });
      await renderTranslated(<ControlPanelRoot deps={{ ...deps, deadlines, schedules }} />);
      await new Promise((resolve) => setTimeout(resolve, 20));
      expect(bridge.callsOf("set_schedule_alarms")).toEqual([]);
      act(() => void (host.venuesAnswered = true));
      await waitFor(() => expect(bridge.callsOf("set_schedule_alarms").map((call) => call.group).sort()).toEqual(["schedule-start", "session-deadline"]));
    } finally {
      uninstall();
    }
  });

  it("shows the nearest open warning only in the signed-in frame, and marks a warning shown once it is on screen", async () => {
    const bridge = new FakeHostBridge();
    const uninstall = bridge.install();
    try {
      const scope = { environment: "prod", region: "ap-southeast-2", userId: "ada" };
      const deadlines = new SessionDeadlinesStore({ storage: null, logger: recordingLogger() });
      const schedules = new SchedulesStore({ storage: null, logger: recordingLogger(), currentZone: () => "UTC" });
      deadlines.track({ sessionId: "s1", sessionName: "Morning", ...scope, endsAt: Date.now() + 14 * 60_000 });
      deadlines.track({ sessionId: "s2", sessionName: "Evening", ...scope, endsAt: Date.now() + 2 * 60_000 });
      const { deps, user, host } = signedIn();
      act(() => {
        user.profile = { canHost: true, name: "Ada", cognitoUsername: "ada" } as typeof user.profile;
        host.venues = [];
      });
      await renderTranslated(<ControlPanelRoot deps={{ ...deps, deadlines, schedules }} />);
      expect(screen.getByTestId("host-gate")).toBeTruthy();
      act(() => ["s1", "s2"].forEach((sessionId) => deadlines.openWarning(sessionId)));
      const shown = () => ["s1", "s2"].map((sessionId) => deadlines.warningShown(deadlines.get(sessionId)!));
      expect([screen.queryByRole("dialog"), shown()]).toEqual([null, [false, false]]);

      act(() => void (host.venues = [{ venueId: "v1", venueName: "Grace Hall" }]));
      expect(within(screen.getByRole("dialog")).getByText("Evening")).toBeTruthy();
      expect(shown()).toEqual([false, true]);
      fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: /^Close at / }));
      expect(within(screen.getByRole("dialog")).getByText("Morning")).toBeTruthy();
      expect(shown()).toEqual([true, true]);
    } finally {
      uninstall();
    }
  });

  it("stops both alarm runners at sign-out while the profile is still held", async () => {
    const bridge = new FakeHostBridge();
    const uninstall = bridge.install();
    try {
      const items = new Map<string, string>();
      const storage = { getItem: (key: string) => items.get(key) ?? null, setItem: (key: string, value: string) => void items.set(key, value) };
      const scope = { environment: "prod", region: "ap-southeast-2", userId: "ada" };
      const deadlines = new SessionDeadlinesStore({ storage, logger: recordingLogger() });
      deadlines.track({ sessionId: "s1", sessionName: "Morning", ...scope, endsAt: Date.now() + 3_600_000 });
      const schedules = new SchedulesStore({ storage, logger: recordingLogger(), currentZone: () => "UTC" });
      const { deps, auth, user } = signedIn();
      act(() => void (user.profile = { canHost: true, name: "Ada", cognitoUsername: "ada" } as typeof user.profile));
      await renderTranslated(<ControlPanelRoot deps={{ ...deps, deadlines, schedules }} />);
      const last = (group: string) => bridge.callsOf("set_schedule_alarms").filter((call) => call.group === group).at(-1)?.alarms as unknown[] | undefined;
      await waitFor(() => expect(last("session-deadline")?.length).toBe(2));
      await act(() => auth.signOut());
      await waitFor(() => expect([last("schedule-start"), last("session-deadline")]).toEqual([[], []]));
      expect(user.profile).not.toBeNull();
    } finally {
      uninstall();
    }
  });
});

describe("a screen that fails to render while a session is hosted", () => {
  // Signed in with s1 hosted and selected; the feed settings turn unreadable on demand, as a
  // damaged record makes a screen fail.
  function hostedWithDamage() {
    const made = makeDeps();
    const feed = makeAutoObservable({
      url: "",
      lanMode: false,
      lanUrl: null,
      setLanMode: vi.fn(),
      get localUrl(): string {
        if (this.url === "damaged") throw new TypeError("localUrl.at is not a function");
        return this.url;
      },
    });
    made.deps.feed = feed;
    act(() => {
      made.auth.isAuthenticated = true;
      made.user.profile = { canHost: true, name: "Ada", cognitoUsername: "ada" } as typeof made.user.profile;
      made.host.venues = [{ venueId: "v1", venueName: "Grace Hall", email: "host@demo.test" }];
    });
    made.controllers.push(fakeController("s1", made.log, "live"));
    made.deps.selection.select({ sessionId: "s1", sessionName: "Morning", venueId: "v1" });
    const logger = recordingLogger();
    const reload = vi.fn();
    const damage = () => act(() => void (feed.url = "damaged"));
    return { ...made, logger, reload, damage, guard: guardedScreens(logger, reload) };
  }

  it("keeps the quit flow: Exit hosting & quit over the error screen exits hosting, then the process", async () => {
    const { deps, log, logger, guard, damage } = hostedWithDamage();
    vi.spyOn(console, "error").mockImplementation(() => {});
    await renderTranslated(<ControlPanelRoot deps={deps} guard={guard} />);
    expect(screen.getByTestId("app-shell")).toBeTruthy();
    damage();
    expect(screen.getByTestId("page-error")).toBeTruthy();
    expect(logger.lines().filter((line) => line.startsWith("error pageRoot: rendering the page failed"))).toHaveLength(1);

    await act(() => runQuitRequestedHandlers());
    expect(screen.getByRole("dialog").textContent).toContain("1 session(s) are live.");
    fireEvent.click(screen.getByRole("button", { name: "Exit hosting & quit" }));
    await waitFor(() => expect(log.filter((entry) => entry === "exit s1" || entry === "exit_app")).toEqual(["exit s1", "exit_app"]));
  });

  it("keeps the runners and the selected session's binding going", async () => {
    const bridge = new FakeHostBridge();
    const uninstall = bridge.install();
    try {
      const { deps, guard, damage, sessions } = hostedWithDamage();
      const deadlines = new SessionDeadlinesStore({ storage: null, logger: recordingLogger() });
      deadlines.track({ sessionId: "s1", sessionName: "Morning", environment: "prod", region: "ap-southeast-2", userId: "ada", endsAt: Date.now() + 3_600_000 });
      const schedules = new SchedulesStore({ storage: null, logger: recordingLogger(), currentZone: () => "UTC" });
      vi.spyOn(console, "error").mockImplementation(() => {});
      await renderTranslated(<ControlPanelRoot deps={{ ...deps, deadlines, schedules }} guard={guard} />);
      const deadlineAlarms = () => bridge.callsOf("set_schedule_alarms").filter((call) => call.group === "session-deadline");
      await waitFor(() => expect(deadlineAlarms().at(-1)?.alarms).toHaveLength(2));
      const sent = deadlineAlarms().length;
      damage();
      expect(screen.getByTestId("page-error")).toBeTruthy();
      await new Promise((resolve) => setTimeout(resolve, 20));
      expect(deadlineAlarms()).toHaveLength(sent);
      expect(sessions.calls).toContain("bindHost s1");
      expect(sessions.calls).not.toContain("unbindHost s1");
    } finally {
      uninstall();
    }
  });

  it.each([
    ["reloads once hosting is left", true, ["exit s1", "reload"], null],
    ["stays while the session is still held", false, ["exit s1"], "warn pageRoot: a session is still hosted here; the page is not reloaded"],
  ])("Reload on the error screen exits hosting first, and %s", async (_case, released, steps, warning) => {
    const { deps, log, logger, reload, guard, damage, controllers } = hostedWithDamage();
    // The service refused the release: the controller still holds the session.
    if (!released) controllers[0] = { hasHostOwnership: true, status: { phase: "live", sessionId: "s1" }, endSession: async () => null, exitSession: async () => void log.push("exit s1") };
    reload.mockImplementation(() => log.push("reload"));
    vi.spyOn(console, "error").mockImplementation(() => {});
    await renderTranslated(<ControlPanelRoot deps={deps} guard={guard} />);
    damage();
    fireEvent.click(screen.getByRole("button", { name: "Reload" }));
    await waitFor(() => expect(log.filter((entry) => entry === "exit s1" || entry === "reload")).toEqual(steps));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(log.filter((entry) => entry === "reload")).toHaveLength(released ? 1 : 0);
    if (warning) expect(logger.lines()).toContain(warning);
  });
});
