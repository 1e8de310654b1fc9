// Microphone listing, identity, the remembered choice per scope, and asking for access.

export interface AudioInputDevice {
  deviceId: string;
  stableId: string;
  label: string;
  groupId: string;
}

export interface ResolvedInputDevice {
  deviceId: string;
  usedFallback: boolean;
}

export type ResolveResult = { device: ResolvedInputDevice } | { error: string };

export type MicrophoneAccessState =
  | "unavailable"
  | "granted"
  | "dismissed"
  | "denied"
  | "no-device"
  | "device-busy"
  | "insecure-context"
  | "failed";

export type MicrophoneRemedy = "none" | "retry" | "os-privacy-settings" | "webview-dialog" | "connect-device";

export type MicrophonePlatform = "macos" | "windows" | "other";

export interface MicrophoneAccessResult {
  state: MicrophoneAccessState;
  remedy: MicrophoneRemedy;
  stream: MediaStream | null;
  errorName?: string;
}

export const MIC_NOT_AVAILABLE = "The selected microphone is not available";
export const MIC_NO_FALLBACK = "The selected microphone is unavailable and no default microphone was found";
export const MIC_NONE_AT_ALL = "No microphone is available on this device";

const GLOBAL_SCOPE_KEY = "merovia.hostSelectedMicId";
const SCOPE_KEY_PREFIX = "merovia.hostMic.";

export type EnumerateDevices = () => Promise<readonly Pick<MediaDeviceInfo, "deviceId" | "kind" | "label" | "groupId">[]>;

export function stableId(device: { deviceId: string; groupId: string; label: string }): string {
  if (device.deviceId === "default") return "default";
  if (device.groupId) return `group:${device.groupId}`;
  const label = device.label.trim();
  if (label) return `label:${label.toLowerCase()}`;
  return `device:${device.deviceId}`;
}

export async function enumerateMediaDevices(): Promise<MediaDeviceInfo[]> {
  const devices = typeof navigator === "undefined" ? undefined : navigator.mediaDevices;
  if (!devices || typeof devices.enumerateDevices !== "function") return [];
  return devices.enumerateDevices();
}

export async function listAudioInputs(enumerate: EnumerateDevices): Promise<AudioInputDevice[]> {
  const devices = await enumerate();
  return devices
    .filter((device) => device.kind === "audioinput")
    .map((device) => {
      const entry = { deviceId: device.deviceId, label: device.label ?? "", groupId: device.groupId ?? "" };
      return { ...entry, stableId: stableId(entry) };
    });
}

// Labels stay empty until access is granted, so a list with a blank label may ask once and list again.
export async function listAudioInputsWithPermission(
  enumerateDevices: EnumerateDevices,
  requestPermission?: () => Promise<boolean>,
): Promise<AudioInputDevice[]> {
  const inputs = await listAudioInputs(enumerateDevices);
  if (inputs.every((device) => device.label.trim() !== "")) return inputs;
  if (!requestPermission || !(await requestPermission())) return inputs;
  return listAudioInputs(enumerateDevices);
}

export function findInputDevice(devices: readonly AudioInputDevice[], id: string | null | undefined): AudioInputDevice | null {
  if (!id) return null;
  return devices.find((device) => device.deviceId === id) ?? devices.find((device) => device.stableId === id) ?? null;
}

export function defaultInputDevice(devices: readonly AudioInputDevice[]): AudioInputDevice | null {
  return devices.find((device) => device.deviceId === "default" || device.stableId === "default") ?? devices[0] ?? null;
}

export function resolveInputDevice(
  devices: readonly AudioInputDevice[],
  wantedId: string | null | undefined,
  options: { allowFallback?: boolean } = {},
): ResolveResult {
  const allowFallback = options.allowFallback ?? true;
  if (wantedId) {
    const found = findInputDevice(devices, wantedId);
    if (found) return { device: { deviceId: found.deviceId, usedFallback: false } };
    if (!allowFallback) return { error: MIC_NOT_AVAILABLE };
  }
  const fallback = defaultInputDevice(devices);
  if (fallback) return { device: { deviceId: fallback.deviceId, usedFallback: true } };
  return { error: wantedId ? MIC_NO_FALLBACK : MIC_NONE_AT_ALL };
}

function scopeKey(scope: string): string {
  return scope === "global" ? GLOBAL_SCOPE_KEY : `${SCOPE_KEY_PREFIX}${scope}`;
}

export function storeSelectedMicrophone(scope: string, deviceId: string): void {
  localStorage.setItem(scopeKey(scope), deviceId);
}

export function readSelectedMicrophone(scope: string): string | null {
  return localStorage.getItem(scopeKey(scope));
}

export function detectMicrophonePlatform(userAgent: string): MicrophonePlatform {
  const text = userAgent.toLowerCase();
  if (["macintosh", "mac os x", "iphone", "ipad"].some((marker) => text.includes(marker))) return "macos";
  if (text.includes("windows")) return "windows";
  return "other";
}

const PLATFORM_REMEDY: Record<MicrophonePlatform, MicrophoneRemedy> = {
  macos: "os-privacy-settings",
  windows: "webview-dialog",
  other: "retry",
};

export type GetUserMedia = (constraints: MediaStreamConstraints) => Promise<MediaStream>;
export type QueryPermission = () => Promise<string>;

function failureOf(reason: unknown): { name: string; message: string } {
  const record = typeof reason === "object" && reason !== null ? (reason as { name?: unknown; message?: unknown }) : {};
  const message = typeof record.message === "string" ? record.message : typeof reason === "string" ? reason : String(reason);
  const name = typeof record.name === "string" && record.name && record.name !== "Error" ? record.name : "AbortError";
  return { name, message };
}

export async function probeMicrophonePermission(
  getUserMedia: GetUserMedia | undefined,
  queryPermission: QueryPermission | undefined,
  platform: MicrophonePlatform,
): Promise<MicrophoneAccessResult> {
  if (!getUserMedia) return { state: "unavailable", remedy: "none", stream: null };
  let failure: { name: string; message: string };
  try {
    const stream = await getUserMedia({ audio: true });
    return { state: "granted", remedy: "none", stream };
  } catch (reason) {
    failure = failureOf(reason);
  }
  const result = (state: MicrophoneAccessState, remedy: MicrophoneRemedy): MicrophoneAccessResult => ({
    state,
    remedy,
    stream: null,
    errorName: failure.name,
  });
  switch (failure.name) {
    case "NotAllowedError": {
      if (!queryPermission) return result("denied", PLATFORM_REMEDY[platform]);
      let answer: string;
      try {
        answer = await queryPermission();
      } catch {
        return failure.message.toLowerCase().includes("dismiss")
          ? result("dismissed", "retry")
          : result("denied", PLATFORM_REMEDY[platform]);
      }
      return answer === "prompt" ? result("dismissed", "retry") : result("denied", PLATFORM_REMEDY[platform]);
    }
    case "NotFoundError":
    case "DevicesNotFoundError":
      return result("no-device", "connect-device");
    case "NotReadableError":
    case "TrackStartError":
      return result("device-busy", "retry");
    case "SecurityError":
      return result("insecure-context", "none");
    default:
      return result("failed", "retry");
  }
}

export async function requestMicrophoneAccess(): Promise<boolean> {
  const devices = typeof navigator === "undefined" ? undefined : navigator.mediaDevices;
  const getUserMedia =
    devices && typeof devices.getUserMedia === "function" ? (c: MediaStreamConstraints) => devices.getUserMedia(c) : undefined;
  const userAgent = typeof navigator === "undefined" ? "" : navigator.userAgent;
  const outcome = await probeMicrophonePermission(getUserMedia, undefined, detectMicrophonePlatform(userAgent));
  for (const track of outcome.stream?.getTracks() ?? []) track.stop();
  return outcome.state === "granted";
}
