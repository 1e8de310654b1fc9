import { describe, expect, it } from "vitest";

import { hostGateReason, isProfileBusy, rootScreen, selectedSessionStatus, type RootInputs } from "./controlPanelState";
import { SessionSelectionStore } from "../stores/sessionSelectionStore";

describe("hostGateReason", () => {
  it.each([
    [true, false, 2, "beta", "beta"],
    [true, true, 2, "beta", "ok"],
    [true, undefined, 0, "beta", "beta"],
    [true, false, 0, "prod", "no-venues"],
    [true, false, 1, "prod", "ok"],
    [false, true, 3, "prod", "not-host"],
    [undefined, undefined, 0, "dev", "not-host"],
  ] as const)("canHost %s, beta %s, %s venues in %s → %s", (canHost, beta, venues, env, reason) => {
    expect(hostGateReason(canHost, beta, venues, env)).toBe(reason);
  });
});

describe("rootScreen", () => {
  const signedIn: RootInputs = { hasChecked: true, isAuthenticated: true, sessionExpired: false, profileBusy: false, gate: "ok" };
  it.each<[string, Partial<RootInputs>, string]>([
    ["signed in host", {}, "frame"],
    ["expired beats everything", { sessionExpired: true }, "session-expired"],
    ["expired while checking", { sessionExpired: true, hasChecked: false }, "session-expired"],
    ["first check running", { hasChecked: false, isAuthenticated: false }, "checking"],
    ["profile loading", { profileBusy: true }, "checking"],
    ["profile loading, not a host", { profileBusy: true, gate: "not-host" }, "checking"],
    ["gated", { gate: "no-venues" }, "host-gate"],
    ["signed out", { isAuthenticated: false, gate: "not-host" }, "sign-in"],
  ])("%s", (_name, inputs, screen) => {
    expect(rootScreen({ ...signedIn, ...inputs })).toBe(screen);
  });
});

describe("selectedSessionStatus and profile busy", () => {
  it.each([
    [null, true, false, null],
    [{ sessionId: "s", sessionName: "Sunday" }, true, true, { name: "Sunday", live: true }],
    [{ sessionId: "s", sessionName: "Sunday" }, false, false, { name: "Sunday", live: false }],
    [{ sessionId: "s", sessionName: "Sunday", mode: "host-viewer" as const }, false, false, { name: "Sunday", live: true }],
    [{ sessionId: "s", sessionName: "Sunday", mode: "host-viewer" as const }, true, true, { name: "Sunday", live: false }],
  ])("%j in progress %s disconnected %s", (selection, inProgress, disconnected, chip) => {
    expect(selectedSessionStatus(selection, inProgress, disconnected)).toEqual(chip);
  });

  it.each([
    [false, false, true, false, false],
    [false, false, false, true, false],
    [false, false, false, false, true],
    [true, false, true, false, true],
    [false, true, true, false, true],
  ])("loading %s, venues loading %s, profile %s, answered %s → %s", (loading, venues, profile, answered, busy) => {
    expect(isProfileBusy(loading, venues, profile, answered)).toBe(busy);
  });
});

describe("sessionSelectionStore", () => {
  it("clears only for the selected id or without one", () => {
    const store = new SessionSelectionStore();
    store.select({ sessionId: "a", sessionName: "A" });
    store.clear("b");
    expect(store.selectedSession?.sessionId).toBe("a");
    store.clear("a");
    expect(store.selectedSession).toBeNull();
    store.select({ sessionId: "a", sessionName: "A" });
    store.reset();
    expect(store.selectedSession).toBeNull();
  });
});
