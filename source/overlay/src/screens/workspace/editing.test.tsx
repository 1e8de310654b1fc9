import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { CaptureGraph } from "../../audio/captureGraph";
import type { SwitchOutcome } from "../../stores/lifecycleController";
import type { SessionSettingEdit, SessionSettingResult } from "../../stores/sessionSettings";
import { deferred } from "../../test-helpers/deferred";
import { renderTranslated } from "../../test-helpers/renderTranslated";
import { MicPicker } from "./MicPicker";
import { SessionEditPanel } from "./SessionEditPanel";

afterEach(cleanup);
beforeEach(() => localStorage.clear());

const DEVICES = [
  { deviceId: "mic-a", kind: "audioinput", label: "Desk mic", groupId: "ga" },
  { deviceId: "mic-b", kind: "audioinput", label: "Headset", groupId: "gb" },
] as MediaDeviceInfo[];

function fakeGraph(log: string[], deviceId: string): CaptureGraph {
  return {
    sampleRate: 48000,
    start: async (onMessage) => {
      log.push(`start ${deviceId}`);
      onMessage({ type: "level", level: 2 });
    },
    switchDevice: async () => true,
    stop: () => log.push(`stop ${deviceId}`),
  };
}

function micProps(log: string[], overrides: Partial<Parameters<typeof MicPicker>[0]> = {}) {
  return {
    enumerateDevices: async () => DEVICES,
    getUserMedia: vi.fn(async () => ({ getTracks: () => [{ stop: () => log.push("track stopped") }] }) as unknown as MediaStream),
    addDeviceChangeListener: () => () => {},
    queryMicPermission: async () => "granted",
    createCapture: vi.fn(async (_platform, options: { deviceId?: string | null }) => fakeGraph(log, options.deviceId ?? "")),
    ...overrides,
  };
}

describe("MicPicker", () => {
  it("shows the grant button when permission is denied, and lists after access is granted", async () => {
    const log: string[] = [];
    const props = micProps(log, { queryMicPermission: async () => "denied" });
    await renderTranslated(<MicPicker {...props} />);
    await waitFor(() => expect(screen.getByRole("button", { name: "Grant microphone access to list devices" })).toBeTruthy());
    expect(props.createCapture).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Grant microphone access to list devices" }));
    await waitFor(() => expect(screen.getByLabelText("Microphone")).toBeTruthy());
    expect(log[0]).toBe("track stopped");
    await waitFor(() => expect(screen.getByRole("meter").getAttribute("aria-valuenow")).toBe("1"));
  });

  it("with no input and an unknown permission asks for access", async () => {
    await renderTranslated(<MicPicker {...micProps([], { enumerateDevices: async () => [], queryMicPermission: async () => "unknown" })} />);
    await waitFor(() => expect(screen.getByRole("button", { name: "Grant microphone access to list devices" })).toBeTruthy());
  });

  it("applies only the answer of the later of two quick selections", async () => {
    const log: string[] = [];
    const answers = [deferred<SwitchOutcome>(), deferred<SwitchOutcome>()];
    const onLiveSwitch = vi.fn().mockReturnValueOnce(answers[0].promise).mockReturnValueOnce(answers[1].promise);
    await renderTranslated(<MicPicker {...micProps(log)} onLiveSwitch={onLiveSwitch} />);
    const select = await screen.findByLabelText<HTMLSelectElement>("Microphone");
    fireEvent.change(select, { target: { value: "mic-b" } });
    fireEvent.change(select, { target: { value: "mic-a" } });
    await act(async () => answers[1].resolve("switched"));
    await act(async () => answers[0].resolve("failed"));
    expect(select.value).toBe("mic-a");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(localStorage.getItem("merovia.hostMic.control")).toBe("mic-a");
  });

  it("reverts a failed switch with its line", async () => {
    const onLiveSwitch = vi.fn(async (): Promise<SwitchOutcome> => "failed");
    await renderTranslated(<MicPicker {...micProps([])} onLiveSwitch={onLiveSwitch} />);
    const select = await screen.findByLabelText<HTMLSelectElement>("Microphone");
    fireEvent.change(select, { target: { value: "mic-b" } });
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Couldn't switch to that microphone. Still using the previous one."));
    expect([select.value, localStorage.getItem("merovia.hostMic.control")]).toEqual(["mic-a", "mic-a"]);
  });

  it.each([
    ["a level message", { type: "level", level: Number.NaN }],
    ["an audio block", { type: "audio-data", buffer: new ArrayBuffer(8), samples: 4, level: Number.POSITIVE_INFINITY }],
  ])("%s whose level is not finite shows 0", async (_, message) => {
    const sent: Array<(message: unknown) => void> = [];
    const createCapture = vi.fn(async () => ({
      sampleRate: 48000,
      start: async (onMessage: (message: unknown) => void) => void sent.push(onMessage),
      switchDevice: async () => true,
      stop: () => {},
    }));
    await renderTranslated(<MicPicker {...micProps([], { createCapture })} />);
    await waitFor(() => expect(sent).toHaveLength(1));
    const meter = () => screen.getByRole("meter").getAttribute("aria-valuenow");
    act(() => sent[0]({ type: "level", level: 0.5 }));
    expect(meter()).toBe("0.5");
    act(() => sent[0](message));
    expect(meter()).toBe("0");
  });

  it("stops a preview that arrives after the picker moved on", async () => {
    const log: string[] = [];
    const late = deferred<CaptureGraph>();
    const createCapture = vi.fn().mockReturnValueOnce(late.promise).mockImplementation(async (_p, options) => fakeGraph(log, options.deviceId));
    const { unmount } = await renderTranslated(<MicPicker {...micProps(log, { createCapture })} />);
    const select = await screen.findByLabelText<HTMLSelectElement>("Microphone");
    fireEvent.change(select, { target: { value: "mic-b" } });
    await waitFor(() => expect(log).toContain("start mic-b"));
    await act(async () => late.resolve(fakeGraph(log, "mic-a")));
    expect(log).toContain("stop mic-a");
    expect(log).not.toContain("start mic-a");
    unmount();
    expect(log.at(-1)).toBe("stop mic-b");
  });
});

function editProps(onApply: (edit: SessionSettingEdit) => Promise<SessionSettingResult>, overrides: Record<string, unknown> = {}) {
  return {
    wifiNetworkName: "Guest",
    wifiPassword: "pw",
    shareWifi: true,
    inputLanguage: "en",
    endpointDelayMs: 2000,
    languages: [
      { code: "en", name: "English" },
      { code: "es", name: "Spanish" },
    ],
    busy: false,
    onApply,
    sessionContextTemplateId: null,
    sessionContextDefaultId: null,
    venueContextTemplates: [{ contextId: "t1", name: "Sunday" }],
    defaultContextTemplates: [],
    contextProcessing: false,
    ...overrides,
  };
}

describe("SessionEditPanel", () => {
  it.each([
    [{ ok: false, reason: "busy" }, "Another change is still being saved. Wait a moment, then try again."],
    [{ ok: false, reason: "terminated" }, "This session has ended and can no longer be changed. Choose another session to continue."],
    [{ ok: false, reason: "failed" }, "We couldn't save your changes. Please try again."],
    [new Error("down"), "We couldn't save your changes. Please try again."],
  ])("answer %j shows its line", async (answer, line) => {
    const onApply = vi.fn(async (_edit: SessionSettingEdit) => {
      if (answer instanceof Error) throw answer;
      return answer as SessionSettingResult;
    });
    await renderTranslated(<SessionEditPanel {...editProps(onApply)} />);
    fireEvent.click(screen.getByRole("button", { name: "Save delay" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(line));
    fireEvent.change(screen.getByLabelText("Source language"), { target: { value: "es" } });
    onApply.mockResolvedValueOnce({ ok: true });
    fireEvent.click(screen.getByRole("button", { name: "Save language" }));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    expect(onApply.mock.calls.map(([edit]) => edit)).toEqual([
      { kind: "delay", endpointDelayMs: 2000 },
      { kind: "language", inputLanguage: "es" },
    ]);
  });

  it("seeded without a language, saves the first one when the languages come later, and nothing before", async () => {
    const onApply = vi.fn(async (_edit: SessionSettingEdit) => ({ ok: true }) as const);
    const { rerender, i18n } = await renderTranslated(<SessionEditPanel {...editProps(onApply, { inputLanguage: "", languages: [] })} />);
    const save = () => screen.getByRole<HTMLButtonElement>("button", { name: "Save language" });
    expect(save().disabled).toBe(true);
    fireEvent.submit(save().closest("form")!);
    await act(async () => {});
    expect(onApply).not.toHaveBeenCalled();
    rerender(
      <I18nextProvider i18n={i18n}>
        <SessionEditPanel {...editProps(onApply, { inputLanguage: "" })} />
      </I18nextProvider>,
    );
    expect(screen.getByLabelText<HTMLSelectElement>("Source language").value).toBe("en");
    fireEvent.click(save());
    await waitFor(() => expect(onApply).toHaveBeenCalledTimes(1));
    expect(onApply.mock.calls[0][0]).toEqual({ kind: "language", inputLanguage: "en" });
  });

  it("shows a refused context document at its chooser and moves the focus there", async () => {
    const onApply = vi.fn(async (_edit: SessionSettingEdit) => ({ ok: true }) as const);
    await renderTranslated(<SessionEditPanel {...editProps(onApply, { processContextDocument: async () => null })} />);
    fireEvent.change(screen.getByLabelText("Transcription context"), { target: { value: "custom" } });
    const chooser = screen.getByLabelText<HTMLInputElement>("Upload context document");
    fireEvent.change(chooser, { target: { files: [new File(["x"], "notes", { type: "" })] } });
    await waitFor(() => expect(document.activeElement).toBe(chooser));
    expect(chooser.getAttribute("aria-invalid")).toBe("true");
    expect(chooser.getAttribute("aria-describedby")?.split(" ").map((id) => document.getElementById(id)?.textContent)).toContain(
      "That file type is not supported.",
    );
  });

  it("saving a template context without a choice sends a null template id", async () => {
    const onApply = vi.fn(async (_edit: SessionSettingEdit) => ({ ok: true }) as const);
    await renderTranslated(<SessionEditPanel {...editProps(onApply)} />);
    fireEvent.change(screen.getByLabelText("Transcription context"), { target: { value: "template" } });
    fireEvent.click(screen.getByRole("button", { name: "Save context" }));
    await waitFor(() => expect(onApply).toHaveBeenCalled());
    expect(onApply.mock.calls[0][0]).toEqual({ kind: "context", sessionContextTemplateId: null, sessionContextDefaultId: null });
  });

  it("sends a custom context as typed, cleaned, and saves nothing while busy", async () => {
    const onApply = vi.fn(async (_edit: SessionSettingEdit) => ({ ok: true }) as const);
    await renderTranslated(<SessionEditPanel {...editProps(onApply)} />);
    fireEvent.change(screen.getByLabelText("Transcription context"), { target: { value: "custom" } });
    fireEvent.change(screen.getByLabelText("Domain"), { target: { value: "church " } });
    fireEvent.change(screen.getByLabelText("Context terms"), { target: { value: "Amen, Selah," } });
    expect((screen.getByLabelText<HTMLInputElement>("Context terms")).value).toBe("Amen, Selah,");
    fireEvent.click(screen.getByRole("button", { name: "Save context" }));
    await waitFor(() => expect(onApply).toHaveBeenCalledTimes(1));
    expect(onApply.mock.calls[0][0]).toEqual({
      kind: "context",
      sessionContext: { general: [{ key: "domain", value: "church" }], terms: ["Amen", "Selah"] },
      sessionContextName: "Custom context",
      sessionContextTemplateId: null,
      sessionContextDefaultId: null,
    });
    cleanup();
    await renderTranslated(<SessionEditPanel {...editProps(onApply, { busy: true })} />);
    const wifiName = screen.getByLabelText("Wi-Fi name");
    wifiName.focus();
    fireEvent.keyDown(wifiName, { key: "Enter" });
    fireEvent.submit(wifiName.closest("form")!);
    await act(async () => {});
    expect(onApply).toHaveBeenCalledTimes(1);
  });
});
