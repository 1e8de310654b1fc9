import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { observable } from "mobx";
import { observer } from "mobx-react-lite";
import { afterEach, describe, expect, it, vi } from "vitest";

import { OverlayLayoutsStore, type LayoutScope } from "../../overlays/overlayLayoutsStore";
import type { OverlayConfig } from "../../overlays/overlayModel";
import { OverlaysStore } from "../../overlays/overlaysStore";
import { createLogger } from "../../services/appLogger";
import { pageTimers } from "../../services/timers";
import { deferred } from "../../test-helpers/deferred";
import { RecordingSink } from "../../test-helpers/recordingSink";
import { FakeMoveSource, RecordingEmitPort, RecordingWindowPort } from "../../test-helpers/recordingWindowPorts";
import { renderTranslated } from "../../test-helpers/renderTranslated";
import { addRequest, initialAddForm, OverlayAddControls, sizeDefaults } from "./OverlayAddControls";
import { OverlayConfigureDialog, shownLanguage } from "./OverlayConfigureDialog";
import { OverlayListControls } from "./OverlayListControls";
import { ObsPanel, obsPanelProps, type ObsPanelProps } from "./ObsPanel";
import type { OverlayScreenDeps } from "./overlayScreenDeps";

afterEach(cleanup);

const languages = [
  { code: "es", name: "Spanish" },
  { code: "pt-BR", name: "Portuguese (Brazil)" },
];

function windowsStore() {
  const windows = new RecordingWindowPort();
  const store = new OverlaysStore({
    windowApi: windows,
    emitApi: new RecordingEmitPort(),
    windowMoveListener: new FakeMoveSource().listener,
    storage: { load: () => [], save: () => {} },
    logger: createLogger(new RecordingSink()),
    timers: pageTimers,
  });
  return { store, windows };
}

describe("OverlayAddControls", () => {
  interface Expected {
    language: string;
    preset: string;
    width: number;
    height: number;
    languages?: string[];
    customText?: string;
  }
  it.each<[string, Expected]>([
    ["translation", { language: "es", preset: "caption", width: 1280, height: 360, languages: ["es"] }],
    ["qr", { language: "es", preset: "square", width: 480, height: 480, customText: "Live Translation" }],
    ["flags", { language: "es", preset: "1080p", width: 1280, height: 720 }],
  ])("adds a %s overlay with its type's sizes", (type, expected) => {
    const form = { ...initialAddForm(languages), type, ...sizeDefaults(type, "es"), customText: "Live Translation" };
    const { language, settings } = addRequest(form, languages);
    expect(language).toBe(expected.language);
    expect(settings.obsSize.preset).toBe(expected.preset);
    expect(settings.geometry).toEqual({ width: expected.width, height: expected.height });
    if (expected.languages) expect(settings.composition.languages).toEqual(expected.languages);
    if (expected.customText) expect(settings.composition.customText).toBe(expected.customText);
  });

  it.each([
    ["no languages offered", [], "fr", "en"],
    ["a language no longer offered", languages, "fr", "es"],
    ["an offered language", languages, "pt-BR", "pt-BR"],
  ])("adds captions in the right language with %s", (_, offered, chosen, expected) => {
    expect(addRequest({ ...initialAddForm(offered), language: chosen }, offered).language).toBe(expected);
  });

  it("falls back on the default sizes for texts that are no number", () => {
    const form = { ...initialAddForm(languages), obsPreset: "custom" as const, widthText: "wide", heightText: "0", obsWidthText: "x", obsHeightText: "y" };
    const { settings } = addRequest(form, languages);
    expect(settings.geometry).toEqual({ width: 1280, height: 360 });
    expect(settings.obsSize).toEqual({ preset: "custom", width: 320, height: 160 });
  });

  it("shows the fields of each type and resets the sizes when the type changes", async () => {
    const onAdd = vi.fn();
    await renderTranslated(<OverlayAddControls languages={languages} onAdd={onAdd} />);
    const form = screen.getByTestId("overlay-add-controls");
    expect(within(form).getByLabelText("Caption language")).toBeTruthy();
    fireEvent.change(within(form).getByLabelText("Overlay type"), { target: { value: "qr" } });
    await waitFor(() => expect(within(form).getByLabelText<HTMLSelectElement>("OBS source size").value).toBe("square"));
    expect(within(form).queryByLabelText("Caption language")).toBeNull();
    expect(screen.getByText(/Shown instead of the raw join link/)).toBeTruthy();
    fireEvent.click(within(form).getByRole("button", { name: "Add overlay" }));
    expect(onAdd).toHaveBeenCalledWith("es", "qr", expect.objectContaining({ geometry: { width: 480, height: 480 } }));
  });
});

function listDeps(store: OverlaysStore) {
  const calls: string[] = [];
  const layouts = new OverlayLayoutsStore({
    api: { load: () => [], persist: () => {} },
    newId: () => "layout-1",
    teardownCount: () => 0,
  });
  const deps: OverlayScreenDeps = {
    overlays: store,
    layouts,
    bridge: {
      startDemo: (id) => calls.push(`startDemo ${id} demo=${store.getById(id)?.demo}`),
      stopDemo: (id) => calls.push(`stopDemo ${id}`),
    },
    feedUrls: () => ({ composite: "http://127.0.0.1:4984/tab/t", overlay: (id) => `http://127.0.0.1:4984/tab/t/overlay/${id}` }),
    copyText: (text) => {
      calls.push(`copy ${text}`);
      return Promise.resolve();
    },
    orchestration: () => ({
      addOverlay: async (sessionId, language, type, options) => {
        calls.push(`add ${language} ${type} ${options?.overlayId}`);
        const record = await store.create({ sessionId, language, type, ...options });
        return { overlayId: record.overlayId };
      },
      removeOverlay: async (overlayId) => {
        calls.push(`remove ${overlayId}`);
        await store.remove(overlayId);
      },
    }),
  };
  return { deps, calls, layouts };
}

describe("OverlayListControls", () => {
  it("marks demo mode before starting the demo, stops it before removing, and copies the feed address", async () => {
    const { store } = windowsStore();
    await store.create({ sessionId: "s1", overlayId: "o1", language: "es" });
    const { deps, calls } = listDeps(store);
    await renderTranslated(<OverlayListControls sessionId="s1" venueId="v1" languages={languages} deps={deps} />);
    fireEvent.click(document.getElementById("overlay-demo-o1")!);
    await waitFor(() => expect(calls).toContain("startDemo o1 demo=true"));
    fireEvent.click(screen.getByRole("button", { name: "Copy OBS/vMix URL" }));
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(screen.getByText("No overlays for this session yet.")).toBeTruthy());
    expect(calls.slice(1)).toEqual(["copy http://127.0.0.1:4984/tab/t/overlay/o1", "stopDemo o1", "remove o1"]);
  });

  it.each([
    ["finishes", () => Promise.resolve()],
    ["fails", () => Promise.reject(new Error("feed gone"))],
    ["never finishes", () => new Promise<void>(() => {})],
  ])("stops the demo when Demo is switched off and the update %s", async (_, listener) => {
    const { store } = windowsStore();
    await store.create({ sessionId: "s1", overlayId: "o1", language: "es" });
    const { deps, calls } = listDeps(store);
    await renderTranslated(<OverlayListControls sessionId="s1" languages={languages} deps={deps} />);
    fireEvent.click(document.getElementById("overlay-demo-o1")!);
    await waitFor(() => expect(calls).toEqual(["startDemo o1 demo=true"]));
    store.subscribeToConfigChanges(listener);
    fireEvent.click(document.getElementById("overlay-demo-o1")!);
    await act(() => Promise.resolve());
    expect(store.getById("o1")?.demo).toBe(false);
    expect(calls).toEqual(["startDemo o1 demo=true", "stopDemo o1"]);
  });

  it("starts no demo when Demo is switched off while the \"on\" update is held", async () => {
    const { store } = windowsStore();
    await store.create({ sessionId: "s1", overlayId: "o1", language: "es" });
    const { deps, calls } = listDeps(store);
    await renderTranslated(<OverlayListControls sessionId="s1" languages={languages} deps={deps} />);
    const held = deferred<void>();
    const stopHolding = store.subscribeToConfigChanges(() => held.promise);
    fireEvent.click(document.getElementById("overlay-demo-o1")!);
    await act(() => Promise.resolve());
    stopHolding();
    fireEvent.click(document.getElementById("overlay-demo-o1")!);
    await act(async () => held.resolve());
    await act(() => new Promise((done) => setTimeout(done, 0)));
    expect(store.getById("o1")?.demo).toBe(false);
    expect(calls).toEqual(["stopDemo o1"]);
  });

  it("drops a chosen layout once it leaves the list, so Update cannot reach a layout of another account", async () => {
    const { store } = windowsStore();
    await store.create({ sessionId: "s1", overlayId: "o1", language: "es" });
    const theirs = { environment: "prod", region: "eu", userId: "someone-else" };
    const mine = { ...theirs, userId: "me" };
    const stored = { id: "L", venueId: "v1", name: "Theirs", scope: theirs, items: [] };
    const { deps } = listDeps(store);
    const layouts = new OverlayLayoutsStore({ api: { load: () => [stored], persist: () => {} }, newId: () => "n", teardownCount: () => 0 });
    deps.layouts = layouts;
    // Before the profile has loaded there is no scope, and every layout of the venue is listed.
    const account = observable.box<LayoutScope | null>(null);
    const Workspace = observer(() => <OverlayListControls sessionId="s1" venueId="v1" scope={account.get()} languages={languages} deps={deps} />);
    await renderTranslated(<Workspace />);
    await waitFor(() => expect(screen.getByRole("option", { name: "Theirs" })).toBeTruthy());
    fireEvent.change(screen.getByLabelText("Saved layout"), { target: { value: "L" } });
    fireEvent.change(screen.getByLabelText("Layout name"), { target: { value: "Mine" } });
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Update layout" }).disabled).toBe(false);
    act(() => account.set(mine));
    await waitFor(() => expect(screen.queryByRole("option", { name: "Theirs" })).toBeNull());
    for (const name of ["Update layout", "Apply layout", "Remove layout"]) {
      expect(screen.getByRole<HTMLButtonElement>("button", { name }).disabled).toBe(true);
    }
    // Back in the list, it is not chosen again by itself.
    act(() => account.set(null));
    await waitFor(() => expect(screen.getByRole("option", { name: "Theirs" })).toBeTruthy());
    expect(screen.getByLabelText<HTMLSelectElement>("Saved layout").value).toBe("");
    expect(layouts.layouts[0].name).toBe("Theirs");
  });

  it("unlocks a locked overlay to move it, and only flashes an unlocked one", async () => {
    const { store, windows } = windowsStore();
    await store.create({ sessionId: "s1", overlayId: "o1", language: "es" });
    const { deps } = listDeps(store);
    await renderTranslated(<OverlayListControls sessionId="s1" languages={languages} deps={deps} />);
    const move = screen.getByRole("button", { name: "Move around" });
    fireEvent.click(move);
    await waitFor(() => expect(store.getById("o1")?.locked).toBe(false));
    const clickThrough = windows.calls.filter((call) => call.op === "setClickThrough").length;
    fireEvent.click(move);
    await act(() => Promise.resolve());
    expect(store.getById("o1")?.locked).toBe(false);
    expect(windows.calls.filter((call) => call.op === "setClickThrough").length).toBe(clickThrough);
    expect(screen.getByText("Choose a venue to save and reuse overlay layouts.")).toBeTruthy();
  });

  it("saves a layout only with a name and overlays, and applies one: add, then look and place", async () => {
    const { store } = windowsStore();
    const { deps, calls, layouts } = listDeps(store);
    await renderTranslated(<OverlayListControls sessionId="s1" venueId="v1" languages={languages} deps={deps} />);
    const save = screen.getByRole<HTMLButtonElement>("button", { name: "Save layout" });
    fireEvent.change(screen.getByLabelText("Layout name"), { target: { value: "Sunday" } });
    expect(save.disabled).toBe(true);
    await act(() => store.create({ sessionId: "s1", overlayId: "o1", language: "es", appearance: { fontSizePx: 60 } }).then(() => {}));
    fireEvent.change(screen.getByLabelText("Layout name"), { target: { value: "   " } });
    expect(save.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Layout name"), { target: { value: "Sunday" } });
    fireEvent.click(save);
    await waitFor(() => expect(layouts.list("v1")).toHaveLength(1));
    // The layout just saved is the one chosen, ready to apply.
    await waitFor(() => expect(screen.getByLabelText<HTMLSelectElement>("Saved layout").value).toBe("layout-1"));
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Apply layout" }).disabled).toBe(false);
    expect(screen.getByLabelText<HTMLInputElement>("Layout name").value).toBe("");

    await act(() => store.remove("o1"));
    fireEvent.change(screen.getByLabelText("Saved layout"), { target: { value: "layout-1" } });
    fireEvent.click(screen.getByRole("button", { name: "Apply layout" }));
    await waitFor(() => expect(store.getById("o1")?.appearance.fontSizePx).toBe(60));
    expect(calls).toContain("add es translation o1");
  });
});

describe("OverlayConfigureDialog", () => {
  async function openDialog(fields: Partial<Parameters<OverlaysStore["create"]>[0]> = {}) {
    const { store, windows } = windowsStore();
    await store.create({ sessionId: "s1", overlayId: "o1", language: "es", ...fields });
    // Drawn from the store's current record, as the list does.
    const Live = observer(() => <OverlayConfigureDialog overlay={store.getById("o1")!} overlays={store} languages={languages} onClose={() => {}} />);
    await renderTranslated(<Live />);
    return { store, windows };
  }

  it("keeps a typed width while focused, applying each keystroke, and shows the stored value after", async () => {
    const { store, windows } = await openDialog();
    const width = screen.getByLabelText<HTMLInputElement>("Width");
    fireEvent.focus(width);
    const sizesBefore = windows.calls.filter((call) => call.op === "setSize").length;
    for (const text of ["1", "10", "100", "1000"]) {
      fireEvent.change(width, { target: { value: text } });
      await act(() => Promise.resolve());
      expect(width.value).toBe(text);
    }
    await waitFor(() => expect(store.getById("o1")?.geometry.width).toBe(1000));
    const sizes = windows.calls.filter((call) => call.op === "setSize").slice(sizesBefore);
    expect(sizes.map((call) => (call.op === "setSize" ? call.size.width : 0))).toEqual([320, 1000]);
    fireEvent.change(width, { target: { value: "" } });
    await waitFor(() => expect(store.getById("o1")?.geometry.width).toBe(320));
    fireEvent.blur(width);
    expect(width.value).toBe("320");
  });

  it("holds the font size at its upper bound and keeps the broadcast size when choosing custom", async () => {
    const { store } = await openDialog({ appearance: { fontSizePx: 96 } });
    fireEvent.click(screen.getByRole("button", { name: "Increase font size" }));
    await act(() => Promise.resolve());
    expect(store.getById("o1")?.appearance.fontSizePx).toBe(96);
    const before = store.getById("o1")!.obsSize;
    fireEvent.change(screen.getByLabelText("OBS source size"), { target: { value: "custom" } });
    await waitFor(() => expect(store.getById("o1")?.obsSize).toEqual({ preset: "custom", width: before.width, height: before.height }));
    expect(screen.getByLabelText("OBS width")).toBeTruthy();
  });

  it("keeps a blank typed into the custom text while focused", async () => {
    const { store } = await openDialog({ type: "qr" });
    const text = screen.getByLabelText<HTMLInputElement>("Custom text");
    fireEvent.focus(text);
    fireEvent.change(text, { target: { value: "Live " } });
    await act(() => Promise.resolve());
    expect(text.value).toBe("Live ");
    fireEvent.change(text, { target: { value: "Live Translation" } });
    await waitFor(() => expect(store.getById("o1")?.composition.customText).toBe("Live Translation"));
    expect(screen.queryByLabelText("Lines shown")).toBeNull();
  });

  it("shows what the overlay holds where the dialog offers no such choice, and the offered choices still apply", async () => {
    const { store } = await openDialog({
      language: "fr",
      appearance: { clearAfterSilenceMs: 45000, textColor: "#abc", backgroundColor: "no colour", subLabelColor: "#112233" },
    });
    const selected = (label: string) => screen.getByLabelText<HTMLSelectElement>(label).selectedOptions[0];
    expect([selected("Clear after silence").value, selected("Clear after silence").textContent]).toEqual(["45000", "45 seconds"]);
    expect([selected("Caption language").value, selected("Caption language").textContent]).toEqual(["fr", "French"]);
    const pickers = [...document.querySelectorAll<HTMLInputElement>("input[type=color]")].map((input) => input.value);
    // Sub-label, text and background: an unreadable colour shows its field's default and its text.
    expect(pickers).toEqual(["#112233", "#aabbcc", "#f5f5f0"]);
    expect([...document.querySelectorAll(".overlay-configure-dialog__stored-colour")].map((node) => node.textContent)).toEqual(["no colour"]);
    fireEvent.change(screen.getByLabelText("Clear after silence"), { target: { value: "90000" } });
    fireEvent.change(screen.getByLabelText("Caption language"), { target: { value: "es" } });
    await waitFor(() => expect(store.getById("o1")?.composition.languages).toEqual(["es"]));
    expect(store.getById("o1")?.appearance.clearAfterSilenceMs).toBe(90000);
    expect(screen.queryByRole("option", { name: "45 seconds" })).toBeNull();
  });

  it("shows a pt-BR overlay's language as Portuguese (Brazil)", async () => {
    const { store } = await openDialog({ language: "pt-BR" });
    const overlay = store.getById("o1") as OverlayConfig;
    expect(shownLanguage(overlay, languages)).toBe("pt-BR");
    expect(screen.getByLabelText<HTMLSelectElement>("Caption language").selectedOptions[0].textContent).toBe("Portuguese (Brazil)");
  });
});

describe("ObsPanel", () => {
  const base: ObsPanelProps = {
    running: true,
    port: 4984,
    lanMode: false,
    lanUrl: null,
    lanLinksRenewed: false,
    compositeUrl: "http://127.0.0.1:4984/tab/t",
    overlayUrls: [],
    backgroundMode: { kind: "transparent" },
    error: null,
    onSetLanMode: () => {},
    onSetBackgroundMode: () => {},
    copyToClipboard: () => {},
  };

  it("says Stopped with the error and nothing else while the server is not running", async () => {
    await renderTranslated(<ObsPanel {...base} running={false} error="OBS server is not started yet" />);
    expect(screen.getByText("Stopped")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("OBS server is not started yet");
    expect(screen.queryByText("Composite URL")).toBeNull();
  });

  it("runs on loopback without a LAN warning, and warns with the address in LAN mode", async () => {
    const { rerender } = await renderTranslated(<ObsPanel {...base} />);
    expect(screen.getByText("Running on port 4984")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByLabelText<HTMLInputElement>("LAN mode").checked).toBe(false);
    rerender(<ObsPanel {...base} lanMode lanUrl="http://192.0.2.5:4984/?t=secret" />);
    expect(screen.getByRole("alert").textContent).toMatch(/LAN mode allows anyone/);
    expect(screen.getByText("http://192.0.2.5:4984/?t=secret")).toBeTruthy();
  });

  it.each([
    [true, true, true],
    [true, false, false],
    // Back on loopback the LAN links are gone, so there is nothing to copy again.
    [false, true, false],
  ])("in LAN mode %s with renewed links %s says the links changed: %s", async (lanMode, lanLinksRenewed, shown) => {
    await renderTranslated(<ObsPanel {...base} lanMode={lanMode} lanLinksRenewed={lanLinksRenewed} lanUrl={lanMode ? "http://192.0.2.5:4984/?t=new" : null} />);
    const notice = screen.queryByRole("status");
    if (shown) expect(notice?.textContent).toBe("LAN mode was switched on with a new access token, so the links changed. Copy them into OBS / vMix again: the old links no longer work.");
    else expect(notice).toBeNull();
  });

  it("says why LAN mode stayed off when its stored token could not be read, and tries again on request", async () => {
    let retries = 0;
    await renderTranslated(<ObsPanel {...base} lanTokenUnread onRetryLanRestore={() => { retries += 1; }} />);
    expect(screen.getByRole("status").textContent).toContain("LAN mode stayed off: its access token is kept in the system keyring, which was not unlocked. Unlock it and try again, and the links already in OBS / vMix keep working.");
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(retries).toBe(1);
  });

  it("shows no keyring notice once LAN mode is on", async () => {
    await renderTranslated(<ObsPanel {...base} lanMode lanTokenUnread lanUrl="http://192.0.2.5:4984/?t=old" />);
    expect(screen.queryByText("LAN mode stayed off: its access token is kept in the system keyring, which was not unlocked. Unlock it and try again, and the links already in OBS / vMix keep working.")).toBeNull();
  });

  it("publishes 00FF00 from transparent and keeps the colour between chroma and solid", async () => {
    const chosen: unknown[] = [];
    const { rerender } = await renderTranslated(<ObsPanel {...base} onSetBackgroundMode={(mode) => chosen.push(mode)} />);
    fireEvent.change(screen.getByLabelText("Background"), { target: { value: "solid" } });
    rerender(<ObsPanel {...base} backgroundMode={{ kind: "solid", hex: "123ABC" }} onSetBackgroundMode={(mode) => chosen.push(mode)} />);
    fireEvent.change(screen.getByLabelText("Background"), { target: { value: "chroma" } });
    fireEvent.change(screen.getByLabelText("Background color"), { target: { value: "#abcdef" } });
    expect(chosen).toEqual([
      { kind: "solid", hex: "00FF00" },
      { kind: "chroma", hex: "123ABC" },
      { kind: "solid", hex: "ABCDEF" },
    ]);
  });

  it("names each overlay by its languages and copies its address", async () => {
    const { store } = windowsStore();
    await store.create({ sessionId: "s1", overlayId: "o1", language: "es", composition: { languages: ["es", "pt"] } });
    const copied: string[] = [];
    const feed = {
      ...base,
      urls: () => ({ composite: base.compositeUrl, overlay: (id: string) => `${base.compositeUrl}/overlay/${id}` }),
      setLanMode: () => Promise.resolve(),
      setBackgroundMode: () => {},
    };
    const props = obsPanelProps(feed, store.listForSession("s1"), (text) => Promise.resolve(copied.push(text)));
    await renderTranslated(<ObsPanel {...props} />);
    expect(screen.getByText("es, pt")).toBeTruthy();
    fireEvent.click(screen.getAllByRole("button", { name: "Copy URL" })[1]);
    await act(() => Promise.resolve());
    expect(copied).toEqual(["http://127.0.0.1:4984/tab/t/overlay/o1"]);
  });
});
