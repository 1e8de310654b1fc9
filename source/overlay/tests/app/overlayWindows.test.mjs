// The overlay windows store, orchestration and feed client in the test variant against the
// stand-in, with openbox managing the windows. Run under the machine-wide lock
// (flock /tmp/dorvane-fixed-ports.lock): the stand-in's ports and the overlay server's port are fixed.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { after, before, describe, it } from "node:test";

import WebSocket from "ws";

import { geometry, screenSize } from "./desktop.mjs";
import { until } from "./harness.mjs";
import { evaluate, startVariantOnDesktop } from "./variant.mjs";

const SESSION = "session-demo";
const HOST = { email: "host@demo.test", password: "demo-pass-1" };

let desktop;
let standIn;
let app;

const run = (file, args) =>
  new Promise((resolve) => {
    execFile(file, args, { encoding: "utf8" }, (error, stdout) => resolve({ ok: !error, stdout: stdout ?? "" }));
  });

const call = (cmd, args = {}) => evaluate(app, "return await window.__DORVANE_IPC__.invoke(args[0], args[1]);", cmd, args);
const labels = () => call("window|list");
const store = (script, ...args) => evaluate(app, `const s = window.__dorvaneStores; ${script}`, ...args);

async function xWindow(label) {
  const found = await run("xdotool", ["search", "--onlyvisible", "--name", `^${label}$`]);
  return found.ok ? found.stdout.trim().split("\n")[0] : null;
}

// A feed client on the overlay server; `frames` collects the parsed text messages.
function feed(url) {
  const socket = new WebSocket(url, { origin: new URL(url).origin.replace(/^ws/, "http") });
  const frames = [];
  socket.on("message", (data) => frames.push(JSON.parse(data.toString("utf8"))));
  const opened = new Promise((resolve, reject) => {
    socket.once("open", resolve);
    socket.once("error", reject);
  });
  const closed = new Promise((resolve) => socket.once("close", (code) => resolve(code)));
  return { socket, frames, opened, closed };
}

before(async () => {
  desktop = await startVariantOnDesktop();
  ({ app, standIn } = desktop);
  await until(() => store("return s.obsServerStore.running === true;"), "the overlay server's state");
  await store("await s.obsServerStore.setLanMode(false);");
});

after(() => desktop?.stop());

describe("overlay windows in the application", { concurrency: false }, () => {
  it("opens an always-on-top, taskbar-less window of the record's size", async () => {
    const record = await store(
      "return await s.overlaysStore.create({ sessionId: args[0], overlayId: 'w1', geometry: { width: 700, height: 300 } });",
      SESSION,
    );
    assert.equal(record.locked, true);
    assert.ok((await labels()).includes(`ov-${SESSION}-w1`));
    await until(async () => {
      const size = await call("window|inner_size", { label: `ov-${SESSION}-w1` });
      return size.width === 700 && size.height === 300;
    }, "the window's size");
    const id = await until(() => xWindow(`ov-${SESSION}-w1`), "the mapped overlay window");
    const state = await until(async () => {
      const { stdout } = await run("xprop", ["-id", id, "_NET_WM_STATE"]);
      return stdout.includes("_NET_WM_STATE_ABOVE") && stdout.includes("_NET_WM_STATE_SKIP_TASKBAR") ? stdout : null;
    }, "always-on-top and skip-taskbar states");
    assert.match(state, /_NET_WM_STATE_ABOVE/);

    await store("await s.overlaysStore.update('w1', { geometry: { width: 900, height: 320 } });");
    await until(async () => {
      const size = await call("window|inner_size", { label: `ov-${SESSION}-w1` });
      return size.width === 900 && size.height === 320;
    }, "the new size");
  });

  it("records a reported move and reopens the window there after an outside close, not after remove", async () => {
    const label = `ov-${SESSION}-w1`;
    await call("event|emit", { event: "overlay-moved", payload: { overlayId: "w1", x: 240, y: 180 } });
    await until(() => store("return JSON.stringify(s.overlaysStore.getById('w1').windowPosition) === '{\"x\":240,\"y\":180}';"), "the recorded position");

    // The respawn follows the close at once, so the new X window is what shows the close.
    const closedWindow = await until(() => xWindow(label), "the mapped overlay window");
    assert.equal((await run("wmctrl", ["-F", "-c", label])).ok, true);
    await until(
      () => app.logText().includes("window destroyed unexpectedly, respawning at its last position"),
      "the respawn after the outside close",
      30_000,
    );
    await until(async () => {
      const id = await xWindow(label);
      return id !== null && id !== "" && id !== closedWindow;
    }, "the respawned window");
    await until(async () => {
      const position = await call("window|outer_position", { label });
      return position.x === 240 && position.y === 180;
    }, "the respawned window at its recorded place");

    await store("await s.overlaysStore.remove('w1');");
    await until(async () => !(await labels()).includes(label), "the removal");
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.equal((await labels()).includes(label), false);
  });

  it("opens a window in its Position's corner of the screen and follows each corner the host picks", async () => {
    const label = `ov-${SESSION}-p1`;
    const screen = await screenSize();
    const inCorner = (preset, { x, y, width, height }) => {
      const near = (a, b) => Math.abs(a - b) <= 2;
      const right = near(x + width, screen.width);
      const bottom = near(y + height, screen.height);
      return {
        "top-left": near(x, 0) && near(y, 0),
        "top-right": right && near(y, 0),
        "bottom-left": near(x, 0) && bottom,
        "bottom-right": right && bottom,
      }[preset];
    };
    // Polls the mapped window until it stands in the `preset` corner and `holds` accepts its place.
    const placedSo = async (preset, holds, what) => {
      const id = await until(() => xWindow(label), "the mapped overlay window");
      await until(async () => {
        const placed = await geometry(id);
        return inCorner(preset, placed) && (await holds(placed));
      }, `the window in the ${preset} corner, ${what}`);
    };
    await store(
      "await s.overlaysStore.create({ sessionId: args[0], overlayId: 'p1', type: 'viewer-count', position: { preset: 'top-right', x: 40, y: 40 } });",
      SESSION,
    );
    // The page's first fit to what it draws shrinks the window a while after it opened; it is
    // awaited, so that the fits after each pick keep the size and move nothing.
    await placedSo("top-right", (placed) => placed.width < 1280, "fitted to what it draws");
    for (const preset of ["bottom-left", "bottom-right", "top-left", "top-right"]) {
      await store("await s.overlaysStore.update('p1', { position: { preset: args[0], x: 40, y: 40 } });", preset);
      await placedSo(
        preset,
        async (placed) => {
          const place = await store("return s.overlaysStore.getById('p1').windowPosition;");
          return place?.x === placed.x && place?.y === placed.y;
        },
        "and that place recorded",
      );
    }
    await store("await s.overlaysStore.remove('p1');");
  });

  it("lets clicks through a locked overlay to the window below, and takes them once unlocked", async () => {
    const main = await call("window|outer_position", { label: "control" });
    const at = { x: main.x + 40, y: main.y + 60 };
    await store(
      "await s.overlaysStore.create({ sessionId: args[0], overlayId: 'c1', geometry: { width: 400, height: 200 }, windowPosition: args[1] });",
      SESSION,
      at,
    );
    const label = `ov-${SESSION}-c1`;
    await until(async () => {
      const position = await call("window|outer_position", { label });
      return position.x === at.x && position.y === at.y;
    }, "the overlay over the main window");
    await until(() => xWindow(label), "the mapped overlay window");
    await evaluate(app, "window.__clicks = 0; document.addEventListener('mousedown', () => { window.__clicks += 1; }, true);");
    const clickInside = () => run("xdotool", ["mousemove", String(at.x + 200), String(at.y + 100), "click", "1"]);
    await until(async () => {
      await clickInside();
      return evaluate(app, "return window.__clicks > 0;");
    }, "a click through the locked overlay");
    // A click of the loop above may still be on its way: the count must hold still first.
    let counted = await evaluate(app, "return window.__clicks;");
    await until(async () => {
      await new Promise((resolve) => setTimeout(resolve, 300));
      const now = await evaluate(app, "return window.__clicks;");
      const still = now === counted;
      counted = now;
      return still;
    }, "the clicks through the locked overlay to arrive");

    await store("await s.overlaysStore.update('c1', { locked: false });");
    await new Promise((resolve) => setTimeout(resolve, 500));
    const before = await evaluate(app, "return window.__clicks;");
    await clickInside();
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal(await evaluate(app, "return window.__clicks;"), before);
    await store("await s.overlaysStore.remove('c1');");
  });

  it("hydrate closes every overlay window and spares the main window", async () => {
    await store("await s.overlaysStore.create({ sessionId: args[0], overlayId: 'h1' });", SESSION);
    await store("await s.overlaysStore.create({ sessionId: args[0], overlayId: 'h2', type: 'qr' });", SESSION);
    await store("await s.overlaysStore.hydrate();");
    await until(async () => (await labels()).every((label) => !label.startsWith("ov-")), "the stale sweep");
    assert.ok((await labels()).includes("control"));
    assert.equal(await store("return s.overlaysStore.overlays.length;"), 0);
  });

  it("refuses a window whose label the bridge cannot take, listing nothing", async () => {
    const failure = await store(
      "try { await s.overlaysStore.create({ sessionId: 'with space', overlayId: 'x' }); return null; } catch (e) { return String(e.message); }",
    );
    assert.ok(failure && failure.length > 0);
    assert.equal(await store("return s.overlaysStore.overlays.length;"), 0);
  });
});

describe("overlays with live captions in the application", { concurrency: false }, () => {
  it("sends pushed captions and every update, in order, to the overlay's feed; removal clears it", async () => {
    await store("await s.authStore.initiateAuth(args[0]); await s.authStore.signInWithPassword(args[0], args[1]);", HOST.email, HOST.password);
    await until(() => store("return s.authStore.isAuthenticated === true;"), "the sign-in");
    const added = await store("return await s.overlayOrchestration.addOverlay(args[0], 'de');", SESSION);
    const address = await store("return s.obsServerStore.urls().overlay(args[0]);", added.overlayId);
    const page = new URL(address);
    assert.equal(page.hostname, "127.0.0.1");
    const tabId = page.pathname.split("/")[2];
    const tabFeed = feed(`ws://${page.host}/ws?tab=${tabId}`);
    const overlayFeed = feed(`ws://${page.host}/ws?tab=${tabId}&overlay=${added.overlayId}`);
    await Promise.all([tabFeed.opened, overlayFeed.opened]);
    await until(() => overlayFeed.frames.some((frame) => frame.type === "config"), "the config replay");

    await until(async () => {
      standIn.control.pushCaption({ sessionId: SESSION, language: "de", translatedText: "Guten Morgen", resultId: "app-r1" });
      await new Promise((resolve) => setTimeout(resolve, 300));
      return overlayFeed.frames.some((frame) => frame.type === "translation" && frame.resultId === "app-r1");
    }, "a pushed caption on the feed", 30_000);

    const before = overlayFeed.frames.length;
    await store(
      `const id = args[0];
       await Promise.all([
         s.overlaysStore.update(id, { appearance: { fontSizePx: 50 } }),
         s.overlaysStore.update(id, { appearance: { textColor: "#000000" } }),
         s.overlaysStore.update(id, { locked: false }),
       ]);`,
      added.overlayId,
    );
    await until(() => overlayFeed.frames.length >= before + 3, "three config frames");
    const configs = overlayFeed.frames.slice(before).filter((frame) => frame.type === "config");
    assert.deepEqual(
      configs.map((frame) => [frame.appearance.fontSizePx, frame.appearance.textColor, frame.locked]),
      [
        [50, "#111111", true],
        [50, "#000000", true],
        [50, "#000000", false],
      ],
    );

    await store("await s.overlayOrchestration.removeOverlay(args[0]);", added.overlayId);
    assert.equal(await overlayFeed.closed, 1001);
    await until(() => tabFeed.frames.some((frame) => frame.type === "clear" && frame.overlayId === added.overlayId), "the clear frame");
    tabFeed.socket.close();
  });
});

describe("overlay places kept through a saved layout", { concurrency: false }, () => {
  const rest = () => new Promise((resolve) => setTimeout(resolve, 700));
  const signIn = async () => {
    if (await store("return s.authStore.isAuthenticated === true;")) return;
    await store("await s.authStore.initiateAuth(args[0]); await s.authStore.signInWithPassword(args[0], args[1]);", HOST.email, HOST.password);
    await until(() => store("return s.authStore.isAuthenticated === true;"), "the sign-in");
  };
  // The window of `label` once it is mapped, fitted (`fitted` accepts its size) and still.
  const standing = (label, fitted, what) =>
    until(async () => {
      const id = await xWindow(label);
      if (!id) return null;
      const first = await geometry(id);
      await rest();
      const second = await geometry(id);
      return JSON.stringify(first) === JSON.stringify(second) && fitted(second) ? { id, ...second } : null;
    }, what, 20_000);
  const add = (type, language, options) =>
    store("return (await s.overlayOrchestration.addOverlay(args[0], args[1], args[2], args[3])).overlayId;", SESSION, language, type, options);
  const removeOverlay = async (overlayId) => {
    await store("await s.overlayOrchestration.removeOverlay(args[0]);", overlayId);
    await until(async () => !(await labels()).includes(`ov-${SESSION}-${overlayId}`) && (await xWindow(`ov-${SESSION}-${overlayId}`)) === null, "the removal");
  };
  // Saves the layout of `overlays` and applies it as the overlays panel's Apply layout does.
  const saveAndApply = async (overlays) => {
    const id = await store("return (await s.overlayLayoutsStore.save({ name: 'Places', venueId: 'venue-demo', overlays: args[0] })).id;", overlays);
    for (const overlay of overlays) await removeOverlay(overlay.overlayId);
    await store(
      `await s.overlayLayoutsStore.apply(args[0], args[1], async (item) => {
         const added = await s.overlayOrchestration.addOverlay(args[1], item.language || "en", item.type, s.overlayOptionsFromItem(item));
         if (added.overlayId !== "unconfigured") await s.overlaysStore.update(added.overlayId, { appearance: item.appearance, position: item.position });
       });`,
      id,
      SESSION,
    );
    return id;
  };
  const record = (overlayId) => store("return s.overlaysStore.getById(args[0]);", overlayId);

  const cases = [
    { what: "a viewer count picked into the top-right corner", overlayId: "k1", type: "viewer-count", opensIn: "top-left", pick: "top-right" },
    { what: "captions picked into the bottom-left corner", overlayId: "k2", type: "translation", opensIn: "bottom-right", pick: "bottom-left" },
    { what: "captions moved by hand to the middle", overlayId: "k3", type: "translation", opensIn: "bottom-left", drop: { x: 600, y: 400 } },
  ];
  for (const c of cases) {
    it(`reopens ${c.what} where it stood`, async () => {
      await signIn();
      const label = `ov-${SESSION}-${c.overlayId}`;
      await add(c.type, "de", { overlayId: c.overlayId, position: { preset: c.opensIn, x: 40, y: 40 } });
      const opened = await standing(label, (placed) => placed.height < 360, "the first fit");
      if (c.pick) {
        await store("await s.overlaysStore.update(args[0], { position: { preset: args[1], x: 40, y: 40 } });", c.overlayId, c.pick);
      } else {
        await store("await s.overlaysStore.update(args[0], { locked: false });", c.overlayId);
        // The page learns of the unlock from its next configuration; each attempt moves the window
        // away and back, so a move made while it still read locked is made again.
        await until(async () => {
          await run("xdotool", ["windowmove", opened.id, String(c.drop.x - 20), String(c.drop.y - 20)]);
          await run("xdotool", ["windowmove", opened.id, String(c.drop.x), String(c.drop.y)]);
          await rest();
          const place = (await record(c.overlayId)).windowPosition;
          return place?.x === c.drop.x && place?.y === c.drop.y;
        }, "the move by hand recorded");
      }
      // The window's place and the record agree before the layout is saved.
      const stood = await until(async () => {
        const placed = await standing(label, () => true, "the placed window");
        const place = (await record(c.overlayId)).windowPosition;
        return place?.x === placed.x && place?.y === placed.y && place?.width === placed.width && place?.height === placed.height ? placed : null;
      }, "the place recorded");
      if (c.drop) assert.deepEqual([stood.x, stood.y], [c.drop.x, c.drop.y]);

      const layoutId = await saveAndApply([await record(c.overlayId)]);
      const near = (a, b) => Math.abs(a - b) <= 8;
      const reopened = await standing(
        label,
        (placed) => near(placed.width, stood.width) && near(placed.height, stood.height),
        "the reopened window fitted",
      );
      assert.notEqual(reopened.id, stood.id);
      assert.ok(near(reopened.x, stood.x) && near(reopened.y, stood.y), `reopened at ${reopened.x},${reopened.y}; stood at ${stood.x},${stood.y}`);
      await removeOverlay(c.overlayId);
      await store("await s.overlayLayoutsStore.remove(args[0]);", layoutId);
    });
  }

  it("opens a layout's overlay whose place is on no screen on the screen", async () => {
    await signIn();
    const screen = await screenSize();
    const overlayId = await add("translation", "de", { overlayId: "k4" });
    await standing(`ov-${SESSION}-k4`, (placed) => placed.height < 360, "the first fit");
    const base = await record(overlayId);
    for (const far of [{ x: 3e9, y: 3e9 }, { x: 9000, y: -7000 }]) {
      const layoutId = await saveAndApply([{ ...base, windowPosition: far }]);
      const placed = await standing(`ov-${SESSION}-k4`, (size) => size.height < 360, "the reopened window fitted");
      assert.ok(
        placed.x >= 0 && placed.y >= 0 && placed.x + placed.width <= screen.width && placed.y + placed.height <= screen.height,
        `${JSON.stringify(far)} opened at ${JSON.stringify(placed)}`,
      );
      await store("await s.overlayLayoutsStore.remove(args[0]);", layoutId);
    }
    await removeOverlay(overlayId);
  });
});
