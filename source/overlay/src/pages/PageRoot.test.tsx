import { render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { PageRoot } from "./PageRoot";

vi.mock("./OverlayWindow", () => ({ OverlayWindow: () => <p>overlay window page</p> }));
vi.mock("./ControlPanel", () => ({ ControlPanel: () => <p>control panel</p> }));

describe("PageRoot", () => {
  it.each([
    ["overlay", "overlay window page"],
    [null, "control panel"],
    ["qr", "control panel"],
    ["anything", "control panel"],
  ])("window=%s shows the %s", async (windowKind, text) => {
    const { unmount } = render(<PageRoot windowKind={windowKind} />);
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.getAllByText(/./)).toHaveLength(1);
    unmount();
  });
});
