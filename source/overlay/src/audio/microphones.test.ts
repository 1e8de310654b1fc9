import { afterEach, describe, expect, it, vi } from "vitest";

import {
  defaultInputDevice,
  detectMicrophonePlatform,
  findInputDevice,
  listAudioInputs,
  listAudioInputsWithPermission,
  MIC_NO_FALLBACK,
  MIC_NONE_AT_ALL,
  MIC_NOT_AVAILABLE,
  probeMicrophonePermission,
  readSelectedMicrophone,
  requestMicrophoneAccess,
  resolveInputDevice,
  stableId,
  storeSelectedMicrophone,
  type AudioInputDevice,
} from "./microphones";

const input = (deviceId: string, label = "", groupId = "") => ({ deviceId, label, groupId, kind: "audioinput" as const });
const device = (deviceId: string, label = "", groupId = ""): AudioInputDevice => ({
  deviceId,
  label,
  groupId,
  stableId: stableId({ deviceId, label, groupId }),
});

describe("stableId", () => {
  it.each([
    [{ deviceId: "default", groupId: "g1", label: "Mic" }, "default"],
    [{ deviceId: "abc", groupId: "g1", label: "Mic" }, "group:g1"],
    [{ deviceId: "abc", groupId: "", label: "  USB Mic  " }, "label:usb mic"],
    [{ deviceId: "abc", groupId: "", label: "   " }, "device:abc"],
  ])("%o gives %s", (entry, expected) => {
    expect(stableId(entry)).toBe(expected);
  });
});

describe("listing", () => {
  it("keeps audio inputs in their order and adds the stable id", async () => {
    const list = await listAudioInputs(async () => [
      input("b", "B"),
      { deviceId: "cam", label: "Cam", groupId: "", kind: "videoinput" },
      input("a", "", "g"),
    ]);
    expect(list).toEqual([device("b", "B"), device("a", "", "g")]);
  });

  it.each([
    ["all labels present", [input("a", "A")]],
    ["no input at all", []],
  ])("never asks for access with %s", async (_case, entries) => {
    const requestPermission = vi.fn(async () => true);
    await listAudioInputsWithPermission(async () => entries, requestPermission);
    expect(requestPermission).not.toHaveBeenCalled();
  });

  it("lists again once access is granted, and keeps the blank list when refused", async () => {
    let granted = false;
    const enumerate = async () => [input("a", granted ? "Mic" : "")];
    expect(await listAudioInputsWithPermission(enumerate, async () => false)).toEqual([device("a")]);
    expect(
      await listAudioInputsWithPermission(enumerate, async () => {
        granted = true;
        return true;
      }),
    ).toEqual([device("a", "Mic")]);
  });
});

describe("finding and resolving", () => {
  const devices = [device("x", "X", "gx"), device("default", "Default"), device("y", "Y")];

  it("finds by device id first, then by stable id", () => {
    expect(findInputDevice(devices, "y")?.deviceId).toBe("y");
    expect(findInputDevice(devices, "group:gx")?.deviceId).toBe("x");
    expect(findInputDevice(devices, "")).toBeNull();
    expect(findInputDevice(devices, "nope")).toBeNull();
  });

  it("takes the default entry, else the first", () => {
    expect(defaultInputDevice(devices)?.deviceId).toBe("default");
    expect(defaultInputDevice([device("q")])?.deviceId).toBe("q");
    expect(defaultInputDevice([])).toBeNull();
  });

  it.each([
    ["found", devices, "y", undefined, { device: { deviceId: "y", usedFallback: false } }],
    ["missing, falls back to default", devices, "gone", undefined, { device: { deviceId: "default", usedFallback: true } }],
    ["missing, no fallback", devices, "gone", false, { error: MIC_NOT_AVAILABLE }],
    ["missing, nothing at all", [], "gone", true, { error: MIC_NO_FALLBACK }],
    ["nothing wanted, nothing at all", [], null, true, { error: MIC_NONE_AT_ALL }],
    ["nothing wanted", devices, null, false, { device: { deviceId: "default", usedFallback: true } }],
  ])("%s", (_case, list, wanted, allowFallback, expected) => {
    expect(resolveInputDevice(list, wanted, allowFallback === undefined ? {} : { allowFallback })).toEqual(expected);
  });
});

describe("remembered microphone", () => {
  afterEach(() => localStorage.clear());

  it("keeps one value per scope under its key", () => {
    storeSelectedMicrophone("control", "mic-1");
    storeSelectedMicrophone("global", "mic-2");
    expect(localStorage.getItem("merovia.hostMic.control")).toBe("mic-1");
    expect(localStorage.getItem("merovia.hostSelectedMicId")).toBe("mic-2");
    expect(readSelectedMicrophone("control")).toBe("mic-1");
    expect(readSelectedMicrophone("other")).toBeNull();
  });
});

describe("permission probe", () => {
  const refused = (name: string | undefined, message = "refused") =>
    Object.assign(new Error(message), name ? { name } : {});

  it.each([
    ["NotAllowedError", "prompt", "dismissed", "retry"],
    ["NotAllowedError", "denied", "denied", "os-privacy-settings"],
    ["NotAllowedError", "granted", "denied", "os-privacy-settings"],
    ["NotFoundError", undefined, "no-device", "connect-device"],
    ["DevicesNotFoundError", undefined, "no-device", "connect-device"],
    ["NotReadableError", undefined, "device-busy", "retry"],
    ["TrackStartError", undefined, "device-busy", "retry"],
    ["SecurityError", undefined, "insecure-context", "none"],
    ["OverconstrainedError", undefined, "failed", "retry"],
    [undefined, undefined, "failed", "retry"],
  ])("%s with query %s gives %s / %s", async (name, answer, state, remedy) => {
    const result = await probeMicrophonePermission(
      () => Promise.reject(refused(name)),
      answer === undefined ? undefined : async () => answer,
      "macos",
    );
    expect(result).toMatchObject({ state, remedy, stream: null, errorName: name ?? "AbortError" });
  });

  it("judges a failed query by the refusal's message", async () => {
    const query = () => Promise.reject(new Error("no query"));
    const dismissed = await probeMicrophonePermission(() => Promise.reject(refused("NotAllowedError", "Prompt DISMISSED")), query, "windows");
    const denied = await probeMicrophonePermission(() => Promise.reject(refused("NotAllowedError", "nope")), query, "windows");
    expect([dismissed.state, dismissed.remedy]).toEqual(["dismissed", "retry"]);
    expect([denied.state, denied.remedy]).toEqual(["denied", "webview-dialog"]);
  });

  it("answers unavailable without capture and granted with the stream", async () => {
    expect((await probeMicrophonePermission(undefined, undefined, "other")).state).toBe("unavailable");
    const stream = { getTracks: () => [] } as unknown as MediaStream;
    expect(await probeMicrophonePermission(async () => stream, undefined, "other")).toEqual({
      state: "granted",
      remedy: "none",
      stream,
    });
  });

  it.each([
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15)", "macos"],
    ["Mozilla/5.0 (iPad; CPU OS 17)", "macos"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64)", "windows"],
    ["Mozilla/5.0 (X11; Linux x86_64)", "other"],
  ])("platform of %s is %s", (userAgent, platform) => {
    expect(detectMicrophonePlatform(userAgent)).toBe(platform);
  });

  it("requestMicrophoneAccess stops the tracks it opened and answers granted or not", async () => {
    const stop = vi.fn();
    const getUserMedia = vi.fn(async () => ({ getTracks: () => [{ stop }, { stop }] }));
    vi.stubGlobal("navigator", { ...navigator, userAgent: "X11", mediaDevices: { getUserMedia } });
    expect(await requestMicrophoneAccess()).toBe(true);
    expect(stop).toHaveBeenCalledTimes(2);
    getUserMedia.mockRejectedValueOnce(refused("NotAllowedError"));
    expect(await requestMicrophoneAccess()).toBe(false);
    vi.stubGlobal("navigator", { ...navigator, mediaDevices: undefined });
    expect(await requestMicrophoneAccess()).toBe(false);
    vi.unstubAllGlobals();
  });
});
