import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { defaultSessionDraft } from "../../stores/sessionDraft";
import { readLastSessionDraft } from "../../stores/sessionPresetsStore";
import { deferred } from "../../test-helpers/deferred";
import { fakeSessionsDeps, memoryStorage } from "../../test-helpers/fakeSessionDeps";
import { recordingLogger } from "../../test-helpers/recordingLogger";
import { renderTranslated } from "../../test-helpers/renderTranslated";
import { CreateSessionDialog } from "./CreateSessionDialog";
import { SessionCreationForm } from "./SessionCreationForm";

afterEach(cleanup);
beforeEach(() => localStorage.clear());

const SUNDAY = new Date(2026, 7, 23, 9, 5).getTime();
const VENUE = { venueId: "v1", venueName: "Grace Hall", email: "host@demo.test", wifiNetworkName: "Guest", wifiPassword: "pw-venue" };

function setUp(venue: Record<string, unknown> = VENUE) {
  const fakes = fakeSessionsDeps();
  act(() => {
    fakes.host.venues = [venue as typeof VENUE];
    fakes.host.selectedVenue = venue as typeof VENUE;
    fakes.host.transcribeLanguages = [
      { code: "en", name: "English" },
      { code: "ar", name: "Arabic", rtl: true },
    ];
  });
  const created: string[] = [];
  let another = false;
  const render = () =>
    renderTranslated(
      <SessionCreationForm
        host={fakes.host}
        presets={fakes.deps.presets}
        lastDrafts={fakes.deps.lastDrafts}
        now={() => SUNDAY}
        enumerateDevices={async () => []}
        requestMicrophoneAccess={async () => false}
        hostsAnotherSession={() => another}
        onCreated={(session) => created.push(`${session.sessionId} ${session.sessionName}`)}
      />,
    );
  return { ...fakes, created, render, setAnother: (value: boolean) => (another = value) };
}

const nameField = () => screen.getByLabelText<HTMLInputElement>("Session name");
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const submitButton = () => screen.getByRole<HTMLButtonElement>("button", { name: "Create session" });
const errorText = () => document.querySelector(".session-form-error")?.textContent ?? "";

describe("SessionCreationForm", () => {
  it("creates with the expanded name and stores the last draft without the Wi-Fi password", async () => {
    const fakes = setUp();
    await fakes.render();
    type("Session name", "Service {day} {date} {venue} {week}");
    type("Source language", "en");
    fireEvent.click(submitButton());
    await waitFor(() => expect(fakes.created).toEqual(["s-1 Service Sunday 2026-08-23 Grace Hall {week}"]));
    expect(fakes.host.created[0]).toMatchObject({ venueId: "v1", sessionName: "Service Sunday 2026-08-23 Grace Hall {week}", wifiPassword: "pw-venue" });
    const last = fakes.deps.lastDrafts.read("v1");
    expect([last?.sessionName, last?.wifiPassword, last?.wifiNetworkName]).toEqual(["Service Sunday 2026-08-23 Grace Hall {week}", "", ""]);
    expect(screen.getByRole("option", { name: "Arabic (RTL)" })).toBeTruthy();
  });

  it("holds creation behind the active-session warning until Create anyway", async () => {
    const fakes = setUp({ ...VENUE, activeSessionsCount: 1 });
    await fakes.render();
    expect(screen.getByTestId("active-session-warning").textContent).toContain("1 session is already active at this venue.");
    expect(submitButton().disabled).toBe(true);
    type("Session name", "Evening");
    type("Source language", "en");
    fireEvent.submit(nameField().form!);
    await act(async () => {});
    expect(fakes.host.created).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Create anyway" }));
    expect(screen.queryByTestId("active-session-warning")).toBeNull();
    fireEvent.click(submitButton());
    await waitFor(() => expect(fakes.host.created).toHaveLength(1));
  });

  // The error stands at its field, which takes the focus; the form's own line stays empty.
  it.each([
    ["", "en", {}, "Session name", "Session name is required"],
    ["{date}".repeat(13), "en", {}, "Session name", "Session name must be 120 characters or fewer"],
    ["Evening", "", {}, "Source language", "Choose a source language"],
    ["Evening", "en", { email: "" }, "Stats email", "Email is required"],
    ["Evening", "en", { email: "" }, "Reports email", "Email is required"],
  ])("name %j, language %j and venue %j: %s shows %s", async (name, language, venueChanges, label, text) => {
    const fakes = setUp({ ...VENUE, ...venueChanges });
    await fakes.render();
    type("Session name", name);
    type("Source language", language);
    if (label === "Reports email") fireEvent.click(screen.getByLabelText("Send summary"));
    if (label === "Reports email") type("Stats email", "stats@demo.test");
    fireEvent.click(submitButton());
    const control = screen.getByLabelText(label);
    await waitFor(() => expect(document.activeElement).toBe(control));
    expect(control.getAttribute("aria-invalid")).toBe("true");
    expect(control.getAttribute("aria-describedby")?.split(" ").map((id) => document.getElementById(id)?.textContent)).toContain(text);
    expect(document.querySelectorAll(".ui-field-error")).toHaveLength(1);
    expect(errorText()).toBe("");
    expect(fakes.host.created).toEqual([]);
    // A second failed submit brings the focus back to the field.
    submitButton().focus();
    fireEvent.click(submitButton());
    await waitFor(() => expect(document.activeElement).toBe(control));
  });

  it("stays busy while the venue Wi-Fi update runs: a second click or Enter creates nothing", async () => {
    const fakes = setUp();
    const wifi = deferred<void>();
    const wifiCalls: string[] = [];
    fakes.host.updateVenueWifi = async (venueId: string, name: string) => {
      wifiCalls.push(`${venueId} ${name}`);
      return wifi.promise;
    };
    await fakes.render();
    type("Session name", "Evening");
    type("Source language", "en");
    fireEvent.click(screen.getByLabelText("Also update venue Wi-Fi defaults"));
    fireEvent.click(submitButton());
    await waitFor(() => expect(wifiCalls).toEqual(["v1 Guest"]));
    expect(fakes.host.createSessionLoading).toBe(false);
    expect(submitButton().disabled).toBe(true);
    fireEvent.submit(nameField().form!);
    fireEvent.keyDown(screen.getByLabelText("Preset name"), { key: "Enter" });
    await act(async () => {});
    expect(fakes.host.created).toHaveLength(1);
    await act(async () => wifi.resolve());
    expect(fakes.created).toEqual(["s-1 Evening"]);
  });

  it("after a failed creation takes a submit again", async () => {
    const fakes = setUp();
    fakes.host.createAnswer = async () => null;
    await fakes.render();
    type("Session name", "Evening");
    type("Source language", "en");
    fireEvent.click(submitButton());
    await waitFor(() => expect(errorText()).toBe("Could not create session"));
    expect(submitButton().disabled).toBe(false);
    fireEvent.click(submitButton());
    await waitFor(() => expect(fakes.host.created).toHaveLength(2));
  });

  it("keeps the chosen input device as the microphone going live uses", async () => {
    const fakes = setUp();
    localStorage.setItem("merovia.hostMic.control", "old-mic");
    const devices = [{ deviceId: "mic-b", kind: "audioinput", label: "Headset", groupId: "gb" }] as MediaDeviceInfo[];
    cleanup();
    await renderTranslated(
      <SessionCreationForm
        host={fakes.host}
        presets={fakes.deps.presets}
        lastDrafts={fakes.deps.lastDrafts}
        now={() => SUNDAY}
        enumerateDevices={async () => devices}
        requestMicrophoneAccess={async () => true}
      />,
    );
    await waitFor(() => expect(screen.getByLabelText<HTMLSelectElement>("Input device").options).toHaveLength(2));
    type("Session name", "Evening");
    type("Source language", "en");
    type("Input device", "mic-b");
    // A refused creation keeps the earlier choice.
    fakes.host.createAnswer = async () => null;
    fireEvent.click(submitButton());
    await waitFor(() => expect(errorText()).toBe("Could not create session"));
    expect(localStorage.getItem("merovia.hostMic.control")).toBe("old-mic");
    fakes.host.createAnswer = async (input) => ({ sessionId: "s-2", sessionName: input.sessionName, venueId: input.venueId });
    fireEvent.click(submitButton());
    await waitFor(() => expect(localStorage.getItem("merovia.hostMic.control")).toBe("mic-b"));
  });

  // What the workspace's picker shows and going live opens is one device: the system default or a
  // device that is gone resolves to the listed one the picker falls back to.
  it.each([
    ["the system default, listed", "", ["default", "mic-a"], "default"],
    ["the system default, not listed", "", ["mic-a", "mic-b"], "mic-a"],
    ["a device that is gone", "gone", ["mic-a", "mic-b"], "mic-a"],
    ["a listed device", "mic-b", ["mic-a", "mic-b"], "mic-b"],
    ["the system default with no device listed", "", [], ""],
  ])("keeps %s as the listed device going live opens", async (_, chosen, listed, kept) => {
    const fakes = setUp();
    localStorage.setItem("merovia.hostMic.control", "old-mic");
    const devices = listed.map((deviceId) => ({ deviceId, kind: "audioinput", label: `Mic ${deviceId}`, groupId: `g-${deviceId}` })) as MediaDeviceInfo[];
    const preset = fakes.deps.presets.save({ name: "Usual", venueId: "v1", draft: { ...defaultSessionDraft(), sessionName: "Evening", inputLanguage: "en", sendStats: false, inputDeviceId: chosen } });
    cleanup();
    await renderTranslated(
      <SessionCreationForm host={fakes.host} presets={fakes.deps.presets} lastDrafts={fakes.deps.lastDrafts} now={() => SUNDAY} enumerateDevices={async () => devices} requestMicrophoneAccess={async () => true} />,
    );
    type("Preset", preset.id);
    fireEvent.click(submitButton());
    await waitFor(() => expect(fakes.host.created).toHaveLength(1));
    await waitFor(() => expect(localStorage.getItem("merovia.hostMic.control")).toBe(kept));
  });

  it("reads a damaged last draft once per venue, not at every keystroke", async () => {
    const fakes = setUp();
    const storage = memoryStorage();
    storage.setItem("merovia.lastSessionDraft.v1", JSON.stringify({ sessionName: 5 }));
    storage.setItem("merovia.lastSessionDraft.v2", JSON.stringify({ sendStats: "yes" }));
    const logger = recordingLogger();
    const lastDrafts = { read: (venueId: string) => readLastSessionDraft(venueId, storage, logger), save: () => {} };
    cleanup();
    await renderTranslated(<SessionCreationForm host={fakes.host} presets={fakes.deps.presets} lastDrafts={lastDrafts} now={() => SUNDAY} enumerateDevices={async () => []} />);
    for (const text of ["E", "Ev", "Eve", "Even"]) type("Session name", text);
    type("Source language", "en");
    const venueWarnings = () => logger.lines().filter((line) => line.startsWith("warn ")).map((line) => line.replace(/.*id=/, ""));
    expect(venueWarnings()).toEqual(["v1)"]);
    act(() => {
      fakes.host.selectedVenue = { ...VENUE, venueId: "v2" };
    });
    type("Session name", "Other");
    expect(venueWarnings()).toEqual(["v1)", "v2)"]);
    expect(screen.queryByRole("button", { name: "Duplicate last session" })).toBeNull();
  });

  it("shows a refused context document at its chooser and moves the focus there", async () => {
    const fakes = setUp();
    await fakes.render();
    type("Transcription context", "custom");
    const chooser = screen.getByLabelText<HTMLInputElement>("Upload context document");
    const big = new File([new Uint8Array(768001)], "talk.pdf", { type: "application/pdf" });
    fireEvent.change(chooser, { target: { files: [big] } });
    await waitFor(() => expect(document.activeElement).toBe(chooser));
    expect(chooser.getAttribute("aria-describedby")?.split(" ").map((id) => document.getElementById(id)?.textContent)).toContain("File is larger than 750 KB.");
    expect(errorText()).toBe("");
  });

  it("cannot take more than 120 characters as typed", async () => {
    const fakes = setUp();
    await fakes.render();
    expect(nameField().maxLength).toBe(120);
  });

  it("refuses while another session is hosted here, and shows the store's error or the fallback", async () => {
    const fakes = setUp();
    await fakes.render();
    type("Session name", "Evening");
    type("Source language", "en");
    fakes.setAnother(true);
    fireEvent.click(submitButton());
    await waitFor(() => expect(errorText()).toBe("This computer is already running another session"));
    fakes.setAnother(false);
    fakes.host.createAnswer = async () => {
      fakes.host.error = "Venue is closed";
      return null;
    };
    fireEvent.click(submitButton());
    await waitFor(() => expect(errorText()).toBe("Venue is closed"));
    fakes.host.createAnswer = async () => {
      fakes.host.error = "";
      return null;
    };
    fireEvent.click(submitButton());
    await waitFor(() => expect(errorText()).toBe("Could not create session"));
  });

  it("Enter in Preset name while a creation is held makes one call", async () => {
    const fakes = setUp();
    const held = deferred<null>();
    fakes.host.createAnswer = () => held.promise;
    await fakes.render();
    type("Session name", "Evening");
    type("Source language", "en");
    fireEvent.click(submitButton());
    await waitFor(() => expect(fakes.host.created).toHaveLength(1));
    act(() => {
      fakes.host.createSessionLoading = true;
    });
    const presetName = screen.getByLabelText("Preset name");
    presetName.focus();
    fireEvent.keyDown(presetName, { key: "Enter" });
    await act(async () => {});
    expect(fakes.host.created).toHaveLength(1);
    held.resolve(null);
  });

  it("saves a preset by name only, offers it at its venue only, and duplicates the last session", async () => {
    const fakes = setUp();
    await fakes.render();
    type("Session name", "Youth night");
    fireEvent.click(screen.getByRole("button", { name: "Save as preset" }));
    expect(fakes.deps.presets.list("v1")).toEqual([]);
    type("Preset name", "  Youth  ");
    fireEvent.click(screen.getByRole("button", { name: "Save as preset" }));
    expect(fakes.deps.presets.list("v1").map((preset) => [preset.name, preset.draft.wifiPassword])).toEqual([["Youth", ""]]);
    expect(fakes.deps.presets.list("v2")).toEqual([]);
    expect((screen.getByLabelText<HTMLInputElement>("Preset name")).value).toBe("");

    fakes.deps.lastDrafts.save("v1", { ...fakes.deps.presets.list("v1")[0].draft, sessionName: "Service 2026-08-23" });
    cleanup();
    await fakes.render();
    fireEvent.click(screen.getByRole("button", { name: "Duplicate last session" }));
    expect(nameField().value).toBe("Service 2026-08-23 (copy)");
    // Neither stored draft keeps Wi-Fi: the venue's defaults fill it, as in a fresh form.
    const wifiName = () => screen.getByLabelText<HTMLInputElement>("Wi-Fi name").value;
    const wifiPassword = () => screen.getByLabelText<HTMLInputElement>("Wi-Fi password").value;
    expect([wifiName(), wifiPassword()]).toEqual(["Guest", "pw-venue"]);
    fireEvent.change(screen.getByLabelText("Preset"), { target: { value: fakes.deps.presets.list("v1")[0].id } });
    expect(nameField().value).toBe("Youth night");
    expect([wifiName(), wifiPassword()]).toEqual(["Guest", "pw-venue"]);
    fireEvent.click(screen.getByRole("button", { name: "Delete preset" }));
    expect(fakes.deps.presets.list("v1")).toEqual([]);
    expect(nameField().value).toBe("");
  });
});

describe("CreateSessionDialog", () => {
  it.each([
    [2, "venue-list", true],
    [1, "create-session-form", false],
  ])("with %d venues opens on %s", async (count, testId, backShown) => {
    const fakes = fakeSessionsDeps();
    const venues = Array.from({ length: count }, (_, at) => ({ venueId: `v${at + 1}`, displayName: `Venue ${at + 1}` }));
    act(() => {
      fakes.host.venues = venues;
      fakes.host.selectedVenue = count === 1 ? venues[0] : null;
    });
    await renderTranslated(
      <CreateSessionDialog host={fakes.host} open onClose={() => {}} presets={fakes.deps.presets} lastDrafts={fakes.deps.lastDrafts} enumerateDevices={async () => []} />,
    );
    expect(screen.getByTestId(testId)).toBeTruthy();
    if (count === 2) {
      fireEvent.click(screen.getByRole("button", { name: "Venue 2" }));
      expect(screen.getByTestId("create-session-form")).toBeTruthy();
      expect(screen.getByText("Venue 2")).toBeTruthy();
    }
    expect(Boolean(screen.queryByRole("button", { name: "Back to venues" }))).toBe(backShown);
    if (backShown) {
      fireEvent.click(screen.getByRole("button", { name: "Back to venues" }));
      expect(fakes.host.selectedVenue).toBeNull();
      expect(screen.getByTestId("venue-list")).toBeTruthy();
    }
  });

  it("keeps Back to venues disabled while the form creates, also during the venue Wi-Fi update", async () => {
    const fakes = fakeSessionsDeps();
    const venues = [VENUE, { venueId: "v2", displayName: "Venue 2" }];
    act(() => {
      fakes.host.venues = venues;
      fakes.host.selectedVenue = VENUE;
      fakes.host.transcribeLanguages = [{ code: "en", name: "English" }];
    });
    const wifi = deferred<void>();
    fakes.host.updateVenueWifi = () => wifi.promise;
    const opened: string[] = [];
    await renderTranslated(
      <CreateSessionDialog host={fakes.host} open onClose={() => {}} presets={fakes.deps.presets} lastDrafts={fakes.deps.lastDrafts} enumerateDevices={async () => []} onCreated={(created) => opened.push(created.sessionId)} />,
    );
    const back = () => screen.getByRole<HTMLButtonElement>("button", { name: "Back to venues" });
    expect(back().disabled).toBe(false);
    type("Session name", "Evening");
    type("Source language", "en");
    fireEvent.click(screen.getByLabelText("Also update venue Wi-Fi defaults"));
    fireEvent.click(submitButton());
    await waitFor(() => expect(fakes.host.created).toHaveLength(1));
    expect(back().disabled).toBe(true);
    fireEvent.click(back());
    expect(fakes.host.selectedVenue?.venueId).toBe("v1");
    await act(async () => wifi.resolve());
    expect(opened).toEqual(["s-1"]);
  });

  it("opens nothing for a create that settles after its dialog closed", async () => {
    const fakes = fakeSessionsDeps();
    act(() => {
      fakes.host.venues = [VENUE];
      fakes.host.selectedVenue = VENUE;
      fakes.host.transcribeLanguages = [{ code: "en", name: "English" }];
    });
    const held = deferred<{ sessionId: string; sessionName: string; venueId: string } | null>();
    fakes.host.createAnswer = () => held.promise;
    const opened: string[] = [];
    const dialog = (open: boolean) => (
      <CreateSessionDialog host={fakes.host} open={open} onClose={() => {}} presets={fakes.deps.presets} lastDrafts={fakes.deps.lastDrafts} enumerateDevices={async () => []} onCreated={(created) => opened.push(created.sessionId)} />
    );
    const view = await renderTranslated(dialog(true));
    type("Session name", "Evening");
    type("Source language", "en");
    fireEvent.click(submitButton());
    await waitFor(() => expect(fakes.host.created).toHaveLength(1));
    const rerender = (open: boolean) => view.rerender(<I18nextProvider i18n={view.i18n}>{dialog(open)}</I18nextProvider>);
    rerender(false);
    await act(async () => held.resolve({ sessionId: "s-late", sessionName: "Evening", venueId: "v1" }));
    expect(opened).toEqual([]);
    rerender(true);
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Create session" }).disabled).toBe(false);
  });

  it("with no venue shows the empty venue list; Escape closes", async () => {
    const fakes = fakeSessionsDeps();
    let closed = 0;
    await renderTranslated(
      <CreateSessionDialog host={fakes.host} open onClose={() => closed++} presets={fakes.deps.presets} lastDrafts={fakes.deps.lastDrafts} />,
    );
    expect(screen.getByText("No venues yet")).toBeTruthy();
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(closed).toBe(1);
  });
});
