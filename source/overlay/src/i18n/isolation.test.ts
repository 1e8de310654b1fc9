import i18next from "i18next";
import { describe, expect, it } from "vitest";

import { startLocalisation } from "./localisation";

const FSI = "\u2068";
const PDI = "\u2069";
const RLO = "\u202E";
const RLI = "\u2067";

async function page() {
  const i18n = i18next.createInstance();
  await startLocalisation(i18n, { findLoader: () => undefined });
  return i18n;
}

describe("interpolated values", () => {
  it.each([
    ["a name", "livePanel.disconnectConfirmBody", { name: "Rana" }, `${FSI}Rana${PDI} will be removed from the session and will need to rejoin.`],
    ["a right-to-left name", "livePanel.disconnect", { name: "رنا" }, `Disconnect ${FSI}رنا${PDI}`],
    ["an override left open", "livePanel.disconnect", { name: `Eve${RLO}lin` }, `Disconnect ${FSI}Eve${RLO}lin${PDI}`],
    ["a closing mark of no isolate", "sessions.welcomeBack", { name: `Eve${PDI}${RLO}x` }, `Welcome back, ${FSI}Eve${RLO}x${PDI}`],
    ["an isolate left open", "sessions.welcomeBack", { name: `Eve${RLI}x` }, `Welcome back, ${FSI}Eve${RLI}x${PDI}${PDI}`],
    ["a closed isolate", "sessions.welcomeBack", { name: `a${RLI}b${PDI}c` }, `Welcome back, ${FSI}a${RLI}b${PDI}c${PDI}`],
    ["a name and a time", "deadline.dialogBody", { name: "Vespers", time: "5:01 PM" }, `${FSI}Vespers${PDI} will close automatically at ${FSI}5:01 PM${PDI}.`],
    ["a name and an error text", "schedules.alertSkipped", { name: "Vespers", reason: "No venue" }, `${FSI}Vespers${PDI} did not start: ${FSI}No venue${PDI}`],
    ["an empty reason", "schedules.alertSkipped", { name: "Vespers", reason: "" }, `${FSI}Vespers${PDI} did not start: `],
    ["a count", "shell.titleBarMessages", { count: 3 }, "Messages (3 unread)"],
    ["numbers", "obs.compositeSizeHint", { width: 1920, height: 1080 }, "Browser Source size: 1920 x 1080 (composite)"],
    ["markup, which stays text", "livePanel.disconnect", { name: "<b>x</b>&amp;" }, `Disconnect ${FSI}<b>x</b>&amp;${PDI}`],
  ])("isolates %s", async (_case, key, values, expected) => {
    expect((await page()).t(key, values)).toBe(expected);
  });

  it("puts a value in as it is when the call asks for that", async () => {
    const i18n = await page();
    expect(i18n.t("shell.status.obsServer", { url: "\u0000", interpolation: { escapeValue: false } })).toBe("OBS server: \u0000");
    expect(i18n.t("shell.status.obsServer", { url: "http://127.0.0.1:4984" })).toBe(`OBS server: ${FSI}http://127.0.0.1:4984${PDI}`);
  });
});
