import { screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import { BridgeError } from "../../services/bridge";
import { renderTranslated } from "../../test-helpers/renderTranslated";
import { KeepScreenOnController } from "./keepScreenOnController";
import { SettingsView } from "./SettingsView";

const feed = { lanMode: false, localUrl: "http://127.0.0.1:4984", lanUrl: null, setLanMode: () => {} };

function refusedBy(reason: unknown): KeepScreenOnController {
  return new KeepScreenOnController({
    isSupported: true,
    request: () => Promise.reject(reason),
    readPersisted: () => true,
    persist: () => {},
    onVisibilityRegained: () => () => {},
  });
}

describe("SettingsView keep-screen-on caption", () => {
  it.each([
    ["a refused native request", new BridgeError("IOPMAssertionCreateWithName failed with IOReturn -536870160"), "Couldn't keep the screen on."],
    ["an exception with its own message", new Error("screen saver missing"), "Couldn't keep the screen on: \u2068screen saver missing\u2069"],
  ])("shows %s once, as an error", async (_case, reason, caption) => {
    await renderTranslated(<SettingsView feed={feed} wakeLock={refusedBy(reason)} alerts={{ items: [], dismiss: () => {} }} getAppVersion={async () => "0.1.0"} />);
    const shown = await waitFor(() => screen.getByText(caption));
    expect(shown.classList.contains("field-caption--error")).toBe(true);
  });
});
