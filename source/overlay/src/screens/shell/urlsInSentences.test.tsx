// An address inside a sentence is its own element, so what is selected and copied from it is the
// address alone, without direction marks.
import { cleanup, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";

import { renderTranslated } from "../../test-helpers/renderTranslated";
import { SettingsView } from "../settings/SettingsView";
import { KeepScreenOnController } from "../settings/keepScreenOnController";
import { HostGate } from "./HostGate";

afterEach(cleanup);

const wakeLock = new KeepScreenOnController({
  isSupported: false,
  request: () => Promise.reject(new Error("unsupported")),
  readPersisted: () => false,
  persist: () => {},
  onVisibilityRegained: () => () => {},
});
const feed = { lanMode: false, localUrl: "http://127.0.0.1:4984", lanUrl: null, setLanMode: () => {} };

describe("an address in a sentence", () => {
  it.each<[string, () => ReactNode, string, string]>([
    [
      "the host gate's viewer app",
      () => <HostGate reason="not-host" frontendUrl="https://app.example.invalid" defaultFrontendUrl="https://default.invalid" onSignOut={() => {}} />,
      "https://app.example.invalid",
      "Ask your venue admin to add you as a host, or use the viewer app at https://app.example.invalid.",
    ],
    [
      "the host gate's default viewer app",
      () => <HostGate reason="not-host" frontendUrl={null} defaultFrontendUrl="https://default.invalid" onSignOut={() => {}} />,
      "https://default.invalid",
      "Ask your venue admin to add you as a host, or use the viewer app at https://default.invalid.",
    ],
    [
      "Settings' OBS server",
      () => <SettingsView feed={feed} wakeLock={wakeLock} alerts={{ items: [], dismiss: () => {} }} getAppVersion={async () => "0.1.0"} />,
      "http://127.0.0.1:4984",
      "OBS server: http://127.0.0.1:4984",
    ],
  ])("%s is an element of its own without marks", async (_where, view, url, sentence) => {
    await renderTranslated(view());
    const address = screen.getByText(url);
    expect(address.tagName).toBe("BDI");
    expect(address.parentElement?.textContent).toBe(sentence);
  });
});
