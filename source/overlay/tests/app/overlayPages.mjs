// Reaching an overlay window's own page through WebDriver, and its X window.
import { x } from "./desktop.mjs";
import { until } from "./harness.mjs";

// The WebDriver handle of the window labelled `label`: every page of the application is a
// browsing context of the session once its window is open, told apart by the label the host
// gives its bridge. The session is left on `mainHandle`.
export async function overlayHandle(app, mainHandle, label, timeoutMs = 20_000) {
  const checked = new Set([mainHandle]);
  try {
    return await until(async () => {
      for (const handle of await app.windowHandles()) {
        if (checked.has(handle)) continue;
        await app.switchTo(handle);
        const { ok, value } = await app.run("return window.__DORVANE_IPC__?.label ?? null;");
        // A page still loading has no bridge yet: asked again next round.
        if (ok && value === label) return handle;
        if (ok && value !== null) checked.add(handle);
      }
      return null;
    }, `the page of window ${label}`, timeoutMs);
  } finally {
    await app.switchTo(mainHandle);
  }
}

// The X window titled exactly `label`, or null while there is none.
export async function xWindowNamed(label) {
  const found = await x("xdotool", "search", "--onlyvisible", "--name", `^${label}$`).catch(() => "");
  return found.trim().split("\n")[0] || null;
}
