import { cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { recordingLogger } from "../test-helpers/recordingLogger";
import { renderTranslated } from "../test-helpers/renderTranslated";
import { logUncaughtErrors } from "./pageErrorLogging";
import { loadPage } from "./PageRoot";

// Both pages fail the way a damaged stored value made them fail: a render reads a field that is
// not what it expects.
function BrokenList({ records }: { records: Array<{ runHistory?: unknown }> }) {
  return <p>{(records[0].runHistory as unknown[]).at(-1) as string}</p>;
}
vi.mock("./ControlPanel", () => ({ ControlPanel: () => <BrokenList records={[{ runHistory: {} }]} /> }));
vi.mock("./OverlayWindow", () => ({ OverlayWindow: () => <BrokenList records={[{ runHistory: 5 }]} /> }));

describe("the page root's error boundary", () => {
  afterEach(cleanup);

  it.each([
    ["main window", null, ["Minimize", "Maximize", "Close to tray"]],
    ["overlay window", "overlay", []],
  ])("in the %s logs the error with its component stack and offers Reload", async (_page, windowKind, controls) => {
    const logger = recordingLogger();
    const reload = vi.fn();
    vi.spyOn(console, "error").mockImplementation(() => {});
    const Page = await loadPage(windowKind, { reload, logger });
    await renderTranslated(<Page />);

    fireEvent.click(await screen.findByRole("button", { name: "Reload" }));
    expect(reload).toHaveBeenCalledOnce();
    expect(screen.getByRole("alert").textContent).toContain("Something went wrong");
    expect(screen.queryAllByRole("button").map((button) => button.getAttribute("aria-label")).filter(Boolean)).toEqual(controls);

    const errors = logger.lines().filter((line) => line.startsWith("error "));
    expect(errors).toHaveLength(1);
    expect(errors[0]).toMatch(/^error pageRoot: rendering the page failed \(error=.*is not a function componentStack=BrokenList\b.* < /);
  });
});

describe("logUncaughtErrors", () => {
  it("logs uncaught errors and unhandled rejections at Error", () => {
    const target = new EventTarget();
    const logger = recordingLogger();
    logUncaughtErrors(target, logger);
    target.dispatchEvent(new ErrorEvent("error", { error: new TypeError("runs.at is not a function"), filename: "app.js", lineno: 3, colno: 9 }));
    target.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason: new Error("refused") }));
    expect(logger.lines()).toEqual([
      "error page: uncaught error (error=runs.at is not a function source=app.js:3:9)",
      "error page: unhandled rejection (error=refused)",
    ]);
  });
});
