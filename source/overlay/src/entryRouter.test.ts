import { describe, expect, it, vi } from "vitest";

import { parseTabPath, routeEntry, type PageModules } from "./entryRouter";

describe("parseTabPath", () => {
  it.each([
    ["/tab/a%20b/overlay/x%2Fy", { tabId: "a b", overlayId: "x/y" }],
    ["/tab/abc", { tabId: "abc", overlayId: null }],
    ["/tab/abc/", { tabId: "abc", overlayId: null }],
    ["//tab//abc", { tabId: "abc", overlayId: null }],
    ["/tab/t1/overlay/o1/", { tabId: "t1", overlayId: "o1" }],
    ["/tab/a/b", null],
    ["/tab", null],
    ["/tab/abc/overlay", null],
    ["/tab/abc/other/o1", null],
    ["/tab/a/overlay/b/c", null],
    ["/", null],
    ["/index.html", null],
    ["/tab/%E0%A4%A", null],
    ["/tab/ok/overlay/%zz", null],
  ])("%s", (path, expected) => {
    expect(parseTabPath(path)).toEqual(expected);
  });
});

describe("routeEntry", () => {
  function fakeModules() {
    const startBrowserSourcePage = vi.fn();
    const startApplicationPage = vi.fn();
    const modules: PageModules = {
      browserSource: async () => ({ startBrowserSourcePage }),
      application: async () => ({ startApplicationPage }),
    };
    return { modules, startBrowserSourcePage, startApplicationPage };
  }

  it("starts the browser-source page for a feed path and hands it the path reader", async () => {
    const page = fakeModules();
    await routeEntry("/tab/abc/overlay/o1", page.modules);
    expect(page.startBrowserSourcePage).toHaveBeenCalledWith(parseTabPath);
    expect(page.startApplicationPage).not.toHaveBeenCalled();
  });

  it.each(["/", "/index.html", "/tab/a/b", "/tab/%E0%A4%A"])("starts the application page for %s", async (path) => {
    const page = fakeModules();
    await routeEntry(path, page.modules);
    expect(page.startApplicationPage).toHaveBeenCalledOnce();
    expect(page.startBrowserSourcePage).not.toHaveBeenCalled();
  });
});
