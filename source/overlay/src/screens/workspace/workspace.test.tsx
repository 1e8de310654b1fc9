import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { ANOTHER_SESSION_HOSTED, type LifecyclePhase } from "../../stores/lifecycleController";
import { fakeController, fakeSessionsDeps } from "../../test-helpers/fakeSessionDeps";
import { ManualTimers } from "../../test-helpers/manualTimers";
import { recordingLogger } from "../../test-helpers/recordingLogger";
import { renderTranslated } from "../../test-helpers/renderTranslated";
import { formatElapsed } from "./formatElapsed";
import { buildJoinUrl } from "./joinUrl";
import { LivePanel } from "./LivePanel";
import { qrFileName } from "./qrDownload";
import { SessionWorkspace } from "./SessionWorkspace";
import { ShareSessionDialog } from "./ShareSessionDialog";
import { TakeoverDialog } from "./TakeoverDialog";
import { controlsFor } from "./workspaceStatus";

afterEach(cleanup);

function setUp(phase: LifecyclePhase = "idle", status = "ACTIVE") {
  const fakes = fakeSessionsDeps();
  fakes.host.hostedSessions = [{ sessionId: "s1", sessionName: "Morning", sessionStatus: status, venueId: "v1" }];
  const controller = fakeController("s1", fakes.calls, phase);
  const timers = new ManualTimers();
  const backs: string[] = [];
  const claims: string[] = [];
  let claimAnswer = true;
  const copied: string[] = [];
  const props = {
    host: fakes.host,
    session: fakes.session,
    sessionId: "s1",
    takeoverOutcome: null as string | null,
    lifecycle: controller as typeof controller | null,
    onBack: () => backs.push("back"),
    live: fakes.live,
    availableLanguages: [{ code: "en", name: "English" }],
    region: { frontendUrl: "https://app.dorvane.live/", country: "uk" },
    orchestrator: fakes.deps.orchestration,
    forceDisconnectUser: (user: string) => fakes.deps.bindings.forceDisconnectUser("s1", user),
    generateQr: fakes.deps.generateQr,
    settings: fakes.deps.sessionSettings,
    claimAutoResume: (id: string) => {
      claims.push(id);
      return claimAnswer;
    },
    copyToClipboard: (text: string) => copied.push(text),
    timers,
    logger: recordingLogger(),
    mic: { queryMicPermission: async () => "denied", enumerateDevices: async () => [], addDeviceChangeListener: () => () => {} },
  };
  const render = (overrides: Partial<typeof props> = {}) => renderTranslated(<SessionWorkspace {...props} {...overrides} />);
  return { ...fakes, controller, timers, backs, claims, copied, props, render, setClaimAnswer: (value: boolean) => (claimAnswer = value) };
}

const controlNames = () =>
  within(screen.getByRole("toolbar", { name: "Session controls" }))
    .getAllByRole("button")
    .map((button) => button.textContent);

describe("session controls", () => {
  it.each([
    ["idle", false, ["goLive", "endSession"]],
    ["audio-failed", true, ["goLive", "retryAudio", "exitHosting", "endSession"]],
    ["release-unconfirmed", true, ["retryRelease", "exitHosting", "endSession"]],
    ["live", true, ["stopRecording", "exitHosting", "endSession"]],
    ["starting", true, ["exitHosting", "endSession"]],
    ["ending", true, ["ending"]],
    ["ended", false, ["backToSessions"]],
  ])("phase %s (ownership %s) offers %j", (phase, owned, controls) => {
    expect(controlsFor(phase, owned)).toEqual(controls);
  });

  it("shows the phase's buttons, disables them while busy and ends with a teardown once ownership is gone", async () => {
    const { render, controller, calls } = setUp("live");
    await render();
    expect(controlNames()).toEqual(["Stop recording", "Exit hosting", "End session"]);
    expect((screen.getByRole<HTMLButtonElement>("button", { name: "Back" })).disabled).toBe(true);
    act(() => {
      controller.status.busy = true;
    });
    expect(within(screen.getByRole("toolbar", { name: "Session controls" })).getAllByRole("button").every((button) => (button as HTMLButtonElement).disabled)).toBe(true);
    act(() => {
      controller.status.busy = false;
    });
    fireEvent.click(screen.getByRole("button", { name: "End session" }));
    await waitFor(() => expect(calls).toContain("teardown s1"));
    expect(calls.indexOf("end s1")).toBeLessThan(calls.indexOf("teardown s1"));
  });

  it("shows that lost audio is being retried by itself, with Retry audio still offered, until it stops", async () => {
    const { render, controller } = setUp("audio-failed");
    act(() => {
      controller.status.detail = "Audio connection lost";
      controller.retryingAudio = true;
    });
    await render();
    expect(screen.getByText("Audio lost — retrying automatically…")).toBeTruthy();
    expect(controlNames()).toContain("Retry audio");
    act(() => {
      controller.retryingAudio = false;
    });
    expect(screen.queryByText("Audio lost — retrying automatically…")).toBeNull();
  });

  it("translates the other-session detail and falls back without a controller", async () => {
    const { render, controller } = setUp();
    act(() => {
      controller.status.detail = ANOTHER_SESSION_HOSTED;
    });
    await render();
    expect(screen.getByText("This computer is already running another session", { selector: ".session-workspace-detail" })).toBeTruthy();
    cleanup();
    await render({ lifecycle: null });
    expect(screen.getByText("Waiting for lifecycle controller")).toBeTruthy();
    expect(screen.queryByRole("toolbar", { name: "Session controls" })).toBeNull();
  });

  it("a session missing from both lookups shows its id and UNKNOWN", async () => {
    const { render } = setUp();
    await render({ sessionId: "lost" });
    expect(screen.getByText((_, element) => element?.tagName === "P" && element.textContent === "Session: lost")).toBeTruthy();
    expect(screen.getByText("UNKNOWN")).toBeTruthy();
  });
});

describe("automatic resume and leaving", () => {
  it("resumes a claimed active session once per opening, through the root's gate", async () => {
    const { render, calls, claims, session, controller } = setUp();
    act(() => {
      session.connectionId = "c-9";
    });
    await render({ takeoverOutcome: "claimed" });
    await waitFor(() => expect(calls).toContain("resume s1 c-9"));
    act(() => {
      controller.status.phase = "live";
    });
    act(() => {
      controller.status.phase = "idle";
    });
    expect(calls.filter((call) => call.startsWith("resume"))).toHaveLength(1);
    expect(claims).toEqual(["s1"]);
  });

  it("does not resume when the gate refuses, nor without a claimed outcome", async () => {
    const first = setUp();
    first.setClaimAnswer(false);
    await first.render({ takeoverOutcome: "claimed" });
    cleanup();
    const second = setUp();
    await second.render({ takeoverOutcome: "not-found" });
    expect([first.calls, second.calls].flat().filter((call) => call.startsWith("resume"))).toEqual([]);
  });

  it("takes back an ended session displaced while live: it resumes and the back timer is cancelled", async () => {
    const { render, calls, controller, timers, backs } = setUp("ended");
    await render({ takeoverOutcome: "claimed" });
    await waitFor(() => expect(calls.some((call) => call.startsWith("resume s1"))).toBe(true));
    act(() => {
      controller.status.phase = "starting";
    });
    timers.fireAll();
    expect(backs).toEqual([]);
  });

  it("goes back 3 seconds after the session ended", async () => {
    const { render, controller, timers, backs } = setUp("live");
    await render();
    expect(timers.delays).toEqual([]);
    act(() => {
      controller.status.phase = "ended";
      controller.hasHostOwnership = false;
    });
    expect(screen.getAllByText("Ended").length).toBeGreaterThan(0);
    expect(timers.delays).toEqual([3000]);
    timers.fireAll();
    expect(backs).toEqual(["back"]);
  });
  it.each([
    ["Exit hosting", "ACTIVE", "Hosting exited"],
    ["End session", "ACTIVE", "Ended"],
    ["Exit hosting", "TERMINATED", "Ended"],
  ])("after %s with the session %s at the service, the badge and the status line read %s", async (control, serviceStatus, label) => {
    const { render, controller, host } = setUp("live");
    await render();
    fireEvent.click(screen.getByRole("button", { name: control }));
    await waitFor(() => expect(controller.hasHostOwnership).toBe(false));
    act(() => {
      controller.status.phase = "ended";
      host.hostedSessions = [{ sessionId: "s1", sessionName: "Morning", sessionStatus: serviceStatus, venueId: "v1" }];
    });
    const toolbar = screen.getByRole("toolbar", { name: "Session workspace toolbar" });
    expect(within(toolbar).getByText(label)).toBeTruthy();
    expect(screen.getByText(label, { selector: ".session-workspace-status span" })).toBeTruthy();
    expect(screen.queryAllByText(label === "Ended" ? "Hosting exited" : "Ended")).toEqual([]);
  });

  it("shows a session closed at the service while not held here as ended, without its edits and meter, and goes back", async () => {
    const { render, host, timers, backs } = setUp("idle");
    await render();
    expect(screen.getByTestId("mic-picker")).toBeTruthy();
    expect(screen.getByRole("region", { name: "Edit session" })).toBeTruthy();
    act(() => {
      host.hostedSessions = [{ sessionId: "s1", sessionName: "Morning", sessionStatus: "TERMINATED", venueId: "v1" }];
    });
    expect(screen.getAllByText("Ended").length).toBeGreaterThan(0);
    expect(controlNames()).toEqual(["Back to sessions"]);
    expect(screen.queryByTestId("mic-picker")).toBeNull();
    expect(screen.queryByRole("region", { name: "Edit session" })).toBeNull();
    expect(timers.delays).toEqual([3000]);
    timers.fireAll();
    expect(backs).toEqual(["back"]);
  });
});

describe("live figures", () => {
  it.each([
    [0, "00:00:00"],
    [59_999, "00:00:59"],
    [3_723_000, "01:02:03"],
    [360_000_000, "100:00:00"],
  ])("%d ms reads %s", (elapsed, text) => {
    expect(formatElapsed(elapsed)).toBe(text);
  });

  it.each([
    ["https://app.dorvane.live/", "s1", "uk", "https://app.dorvane.live/join/s1?region=UK"],
    ["https://app.dorvane.live", "s 1", " au ", "https://app.dorvane.live/join/s 1?region=AU"],
    ["https://app.dorvane.live//", "s1", "", "https://app.dorvane.live//join/s1"],
    ["", "s1", "   ", "/join/s1"],
    [null, "s1", null, "/join/s1"],
  ])("join link of %j, %j, %j", (base, id, country, link) => {
    expect(buildJoinUrl(base, id, country)).toBe(link);
  });

  it("shows banners by precedence, viewers and their latencies, and disconnects after confirming", async () => {
    const { live, calls } = setUp();
    act(() => {
      live.silenceDetected = true;
      live.isEndingSoon = true;
      live.latencyQuality = "fair";
      live.audienceUsers = [
        { cognitoUsername: "u1", name: "Rana", selectedLanguage: "ar", selectedLanguageName: "Arabic", selectedLanguageFlag: "🇸🇦", connectionStatus: "CONNECTED", latencyMs: 0 },
        { cognitoUsername: "u2", name: null, selectedLanguage: "es", connectionStatus: "CONNECTED", latencyMs: null },
      ];
    });
    await renderTranslated(<LivePanel live={live} forceDisconnectUser={(user) => calls.push(`disconnect ${user}`)} />);
    expect(screen.getByRole("alert").textContent).toBe("Silence detected");
    act(() => {
      live.silenceDetected = false;
    });
    expect(screen.getByRole("alert").textContent).toContain("Session ending soon");
    expect(screen.getByText("Fair")).toBeTruthy();
    const rows = within(screen.getByRole("table", { name: "Connected viewers" })).getAllByRole("row").slice(1);
    expect(rows.map((row) => within(row).getAllByRole("cell").slice(0, 4).map((cell) => cell.textContent))).toEqual([
      ["Rana", "🇸🇦Arabic", "CONNECTED", "0ms"],
      ["Unknown", "es", "CONNECTED", "—"],
    ]);
    fireEvent.click(screen.getByRole("button", { name: "Disconnect \u2068u2\u2069" }));
    expect(document.activeElement?.textContent).toBe("Cancel");
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Disconnect \u2068Rana\u2069" }));
    // The name is its own direction run: an element of its own inside the sentence.
    const body = within(screen.getByRole("dialog")).getByText((_, element) => element?.tagName === "P");
    expect(body.textContent).toBe("Rana will be removed from the session and will need to rejoin.");
    expect([...body.querySelectorAll("bdi")].map((name) => name.textContent)).toEqual(["Rana"]);
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Disconnect" }));
    expect(calls).toEqual(["disconnect u1"]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("sharing", () => {
  it("copies the session id and the join link through one writer, and downloads the QR by its safe name", async () => {
    const { render, copied } = setUp();
    await render();
    fireEvent.click(screen.getByRole("button", { name: "Copy session ID" }));
    fireEvent.click(screen.getByRole("button", { name: "Share session" }));
    await waitFor(() => expect(screen.getByTestId("share-session-qr")).toBeTruthy());
    fireEvent.click(screen.getByRole("button", { name: "Copy join link" }));
    expect(copied).toEqual(["s1", "https://app.dorvane.live/join/s1?region=UK"]);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByTestId("share-session-qr")).toBeNull();
  });

  it("shows only the link without a QR image", async () => {
    const download = vi.fn();
    await renderTranslated(<ShareSessionDialog sessionId="s/1" joinUrl="/join/s/1" qrDataUrl={null} onClose={() => {}} copyToClipboard={() => {}} download={download} />);
    expect(screen.queryByTestId("share-session-qr")).toBeNull();
    expect(screen.getByText("/join/s/1")).toBeTruthy();
    cleanup();
    await renderTranslated(<ShareSessionDialog sessionId="s/1" joinUrl="/join/s/1" qrDataUrl="data:image/png;base64,AA==" onClose={() => {}} download={download} />);
    fireEvent.click(screen.getByRole("button", { name: "Download join QR code" }));
    expect(download).toHaveBeenCalledWith("data:image/png;base64,AA==", "session-s_1-qr.png");
  });

  it.each([
    ["abc-123_X", "session-abc-123_X-qr.png"],
    ["../../etc", "session-______etc-qr.png"],
    ["a b.c", "session-a_b_c-qr.png"],
  ])("QR file of %s is %s", (id, name) => {
    expect(qrFileName(id)).toBe(name);
  });

  it("the take-over dialog shows the wait the other host was given and cancels by Escape", async () => {
    const cancel = vi.fn();
    await renderTranslated(<TakeoverDialog waitSeconds={12} onCancel={cancel} />);
    expect(screen.getByText("Waiting for confirmation from the other host (12s)")).toBeTruthy();
    expect(document.activeElement?.textContent).toBe("Cancel");
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    cleanup();
    await renderTranslated(<TakeoverDialog waitSeconds={0} onCancel={cancel} />);
    expect(screen.getByText("Waiting for confirmation from the other host")).toBeTruthy();
    expect(cancel).toHaveBeenCalledTimes(1);
  });
});
