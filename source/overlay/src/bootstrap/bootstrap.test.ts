import { runInAction } from "mobx";
import { afterEach, describe, expect, it, vi } from "vitest";

import { Amplify } from "aws-amplify";

import { createLogger } from "../services/appLogger";
import { connectionApi, hostApi } from "../services/cloud/graphql/api";
import { unwireLiveSession } from "../services/cloud/liveSessionWiring";
import { signInGateway } from "../services/cloud/signInGateway";
import type { SubscriptionRegistry } from "../services/cloud/subscriptionRegistry";
import { FakeHostBridge } from "../test-helpers/fakeHostBridge";
import { RecordingSink } from "../test-helpers/recordingSink";
import { mainWindowSteps, runBootstrap, type BootstrapContext, type BootstrapStep } from "./bootstrap";
import { authStore, hostStore, liveSessionStore, profileStore, regionStore, sessionStore } from "./mainWindow";

function deferred() {
  let resolve!: () => void;
  const promise = new Promise<void>((done) => (resolve = done));
  return { promise, resolve };
}

describe("runBootstrap", () => {
  it("awaits the waiting steps and goes straight on past the others", async () => {
    const order: string[] = [];
    const slow = deferred();
    const neverAwaited = deferred();
    const steps: BootstrapStep[] = [
      { name: "storage", waits: true, run: async () => { await slow.promise; order.push("storage done"); } },
      { name: "listeners", waits: false, run: () => neverAwaited.promise.then(() => order.push("listeners done")) },
      { name: "sign-in check", waits: true, run: () => void order.push("sign-in check") },
    ];
    const sink = new RecordingSink();
    const finished = runBootstrap(steps, createLogger(sink));
    await Promise.resolve();
    expect(order).toEqual([]);
    slow.resolve();
    await expect(finished).resolves.toBe(true);
    expect(order).toEqual(["storage done", "sign-in check"]);
    expect(sink.texts).toEqual(["#1 bootstrap: starting (steps=3)", "#2 bootstrap: finished"]);
  });

  it.each<[string, BootstrapStep]>([
    ["a step that throws", { name: "configureForRegion", waits: false, run: () => { throw new Error("pool id missing"); } }],
    ["a waited step that rejects", { name: "configureForRegion", waits: true, run: async () => { throw new Error("pool id missing"); } }],
  ])("ends the sequence at %s and logs it at Error", async (_case, failing) => {
    const ran: string[] = [];
    const sink = new RecordingSink();
    const steps: BootstrapStep[] = [
      { name: "first", waits: true, run: () => void ran.push("first") },
      failing,
      { name: "last", waits: true, run: () => void ran.push("last") },
    ];
    await expect(runBootstrap(steps, createLogger(sink))).resolves.toBe(false);
    expect(ran).toEqual(["first"]);
    expect(sink.lines.at(-1)).toMatchObject({
      level: "error",
      line: "#2 bootstrap: step failed (step=configureForRegion error=pool id missing)",
    });
  });

  it("logs a failed step marked to continue and goes on", async () => {
    const ran: string[] = [];
    const sink = new RecordingSink();
    const steps: BootstrapStep[] = [
      { name: "migrateLegacyTokens", waits: true, continuesAfterFailure: true, run: async () => { throw new Error("keychain locked"); } },
      { name: "checkAuthenticated", waits: true, run: () => void ran.push("checkAuthenticated") },
    ];
    await expect(runBootstrap(steps, createLogger(sink))).resolves.toBe(true);
    expect(ran).toEqual(["checkAuthenticated"]);
    expect(sink.texts).toContain("#2 bootstrap: step failed (step=migrateLegacyTokens error=keychain locked)");
  });

  it("reports a late failure of a step it did not wait for", async () => {
    const late = deferred();
    const sink = new RecordingSink();
    const steps: BootstrapStep[] = [
      { name: "listeners", waits: false, run: () => late.promise.then(() => { throw new Error("gone"); }) },
    ];
    await expect(runBootstrap(steps, createLogger(sink))).resolves.toBe(true);
    late.resolve();
    await new Promise((done) => setTimeout(done, 0));
    expect(sink.texts).toContain("#3 bootstrap: step failed (step=listeners error=gone)");
  });
});

describe("mainWindowSteps", () => {
  let uninstall = () => {};
  afterEach(() => uninstall());

  it("writes the theme variables and attaches the host-event listeners", async () => {
    const host = new FakeHostBridge();
    uninstall = host.install();
    document.documentElement.removeAttribute("style");
    await expect(runBootstrap(mainWindowSteps(), createLogger(new RecordingSink()))).resolves.toBe(true);
    expect(document.documentElement.style.getPropertyValue("--color-gold-rgb")).toBe("244 63 94");
    await new Promise((done) => setTimeout(done, 0));
    // The two host-event listeners and the overlay windows' move listener.
    expect(host.subscriberCount).toBe(3);
    // The overlay windows store swept leftover windows before the sequence went on.
    expect(host.callsOf("window|list")).toHaveLength(1);
    expect(host.callsOf("obs_get_server_info")).toHaveLength(1);
  });

  it("runs the steps in order, waiting for storage, migration, the overlay windows and the sign-in check", () => {
    expect(mainWindowSteps().map((step) => [step.name, step.waits])).toEqual([
      ["readHeldSessions", false],
      ["createSecureStorage", true],
      ["migrateLegacyTokens", true],
      ["configureForRegion", false],
      ["applyThemeVariables", false],
      ["regionRuntime", false],
      ["operationGroups", false],
      ["quitProtectionListeners", false],
      ["quitProtectionResend", false],
      ["subscriptionRegistry", false],
      ["listenConnectionState", false],
      ["wireLiveSession", false],
      ["wireOverlayOrchestration", false],
      ["hydrateOverlays", true],
      ["startListeningForWindowMoves", false],
      ["startSupervisingWindows", false],
      ["liveSessionControllers", false],
      ["installSessionSettingsDeps", false],
      ["regionTransition", false],
      ["checkAuthenticated", true],
      ["settleHeldSessions", false],
    ]);
  });

  it("reaches the sign-in check after a failed migration, keeping the keys for the next start", async () => {
    const host = new FakeHostBridge().answer("keychain_set", () => {
      throw "Secret Service unavailable";
    });
    uninstall = host.install();
    localStorage.clear();
    localStorage.setItem("CognitoIdentityServiceProvider.client.LastAuthUser", "user-1");
    const sink = new RecordingSink();
    const context: BootstrapContext = {};
    await expect(runBootstrap(mainWindowSteps(context), createLogger(sink))).resolves.toBe(true);
    expect(sink.texts).toContain("#2 bootstrap: step failed (step=migrateLegacyTokens error=Secret Service unavailable)");
    expect(localStorage.getItem("CognitoIdentityServiceProvider.client.LastAuthUser")).toBe("user-1");
    expect([authStore.hasChecked, authStore.isAuthenticated, authStore.gateway]).toEqual([true, false, signInGateway]);
    // The sign-in check read the session from the secret store, after the migration's write.
    const commands = host.calls.map((call) => call.cmd).filter((cmd) => cmd.startsWith("keychain_"));
    expect(commands[0]).toBe("keychain_set");
    expect(commands.slice(1).every((cmd) => cmd === "keychain_get")).toBe(true);
    expect(profileStore.api).toBe(hostApi);
    expect(context.registry?.size).toBe(0);
    localStorage.clear();
  });

  it("says the sign-in check met a locked keyring, and the check run again once it opened says no more", async () => {
    const host = new FakeHostBridge().answer("keychain_get", () => {
      throw "the keyring's unlock prompt still waits for an answer";
    });
    uninstall = host.install();
    await expect(runBootstrap(mainWindowSteps({}), createLogger(new RecordingSink()))).resolves.toBe(true);
    expect([authStore.hasChecked, authStore.isAuthenticated, authStore.storedSessionUnread]).toEqual([true, false, true]);
    host.answer("keychain_get", () => null);
    await authStore.checkAuthenticated();
    expect([authStore.isAuthenticated, authStore.storedSessionUnread]).toEqual([false, false]);
  });

  it("installs a region change that signs out, empties the registry and reconfigures the clients", async () => {
    const host = new FakeHostBridge();
    uninstall = host.install();
    const context: BootstrapContext = {};
    await runBootstrap(mainWindowSteps(context), createLogger(new RecordingSink()));
    context.registry!.register("overlay-lang-s-fr", "subscription X { x }", {}, { next: () => {} });
    profileStore.profile = { cognitoUsername: "u" };
    const next = regionStore.availableRegions.find((entry) => entry.code !== regionStore.currentRegionCode)!;
    await regionStore.changeRegion(next.code);
    expect(context.registry!.size).toBe(0);
    expect(profileStore.profile).toBeNull();
    expect(Amplify.getConfig().Auth?.Cognito?.userPoolId).toBe(next.config.cognitoPoolId);
    expect(Amplify.getConfig().API?.GraphQL?.endpoint).toBe(next.config.graphqlUrl);
    localStorage.clear();
  });
});

describe("hosting steps", () => {
  const step = (name: string, context = {}) => {
    const found = mainWindowSteps(context).find((candidate) => candidate.name === name);
    if (!found) throw new Error(`no step ${name}`);
    return found;
  };

  it("the region runtime's clear resets the profile, then the hosting data", () => {
    const order: string[] = [];
    vi.spyOn(profileStore, "reset").mockImplementation(() => void order.push("profileStore"));
    vi.spyOn(hostStore, "reset").mockImplementation(() => void order.push("hostStore"));
    step("regionRuntime").run();
    regionStore.runtime?.clear();
    expect(order).toEqual(["profileStore", "hostStore"]);
  });

  it("installs the operation groups in the hosting and connection stores", () => {
    step("operationGroups").run();
    expect(sessionStore.api).toBe(connectionApi);
  });

  it("wires the live session store to the registry and the connection's latency grade", () => {
    const registry = { register: vi.fn(), unregister: vi.fn(() => true) } as unknown as SubscriptionRegistry;
    step("wireLiveSession", { registry }).run();
    runInAction(() => (sessionStore.latencyQuality = "fair"));
    expect(liveSessionStore.latencyQuality).toBe("fair");
    liveSessionStore.trackSubscription("live-users-s1");
    liveSessionStore.unsubscribeTrackedSubscriptions();
    expect(registry.unregister).toHaveBeenCalledWith("live-users-s1");
    unwireLiveSession();
  });
});
