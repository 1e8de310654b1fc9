import { render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { loadPage } from "./PageRoot";

vi.mock("./OverlayWindow", () => ({ OverlayWindow: () => <p>overlay window page</p> }));
vi.mock("./ControlPanel", () => ({ ControlPanel: () => <p>control panel</p> }));

describe("loadPage", () => {
  it.each([
    ["overlay", "overlay window page"],
    [null, "control panel"],
    ["qr", "control panel"],
    ["anything", "control panel"],
  ])("window=%s shows the %s in the first render", async (windowKind, text) => {
    const Page = await loadPage(windowKind);
    const { unmount } = render(<Page />);
    // Nothing suspends: the page is there as soon as it is rendered.
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getAllByText(/./)).toHaveLength(1);
    unmount();
  });
});
