// The browser's side of the microphone picker, each replaceable in tests.

import type { EnumerateDevices } from "../../audio/microphones";

export const enumerateBrowserDevices: EnumerateDevices = async () => {
  const devices = typeof navigator === "undefined" ? undefined : navigator.mediaDevices;
  if (!devices || typeof devices.enumerateDevices !== "function") return [];
  return devices.enumerateDevices();
};

export async function browserGetUserMedia(constraints: MediaStreamConstraints): Promise<MediaStream> {
  return navigator.mediaDevices.getUserMedia(constraints);
}

export function addBrowserDeviceChangeListener(listener: () => void): () => void {
  const devices = typeof navigator === "undefined" ? undefined : navigator.mediaDevices;
  if (!devices || typeof devices.addEventListener !== "function") return () => {};
  devices.addEventListener("devicechange", listener);
  return () => devices.removeEventListener("devicechange", listener);
}

// "unknown" when the permission service is missing or fails.
export async function queryBrowserMicPermission(): Promise<string> {
  try {
    const permissions = typeof navigator === "undefined" ? undefined : navigator.permissions;
    if (!permissions) return "unknown";
    return (await permissions.query({ name: "microphone" })).state;
  } catch {
    return "unknown";
  }
}
