import { act, cleanup, render } from "@testing-library/react";
import { createInstance } from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { afterEach, describe, expect, it } from "vitest";

import { parseTabPath } from "../entryRouter";
import english from "../i18n/locales/en/common.json";
import { fakeFeedSockets } from "../test-helpers/fakeFeedSockets";
import { BrowserSourceRoot } from "./obsMain";
// Loaded ahead, so the layers' lazy page resolves at once.
import "./OverlayWindow";

const i18n = createInstance();
void i18n.use(initReactI18next).init({ lng: "en", resources: { en: { common: english } }, defaultNS: "common", interpolation: { escapeValue: false } });

function mount(pathname: string, search = "") {
  const { sockets, createSocket } = fakeFeedSockets((delivery) => act(delivery));
  const view = render(
    <I18nextProvider i18n={i18n}>
      <BrowserSourceRoot readTabPath={parseTabPath} pathname={pathname} search={search} createSocket={createSocket} />
    </I18nextProvider>,
  );
  const layers = () => [...view.container.querySelectorAll(".obs-browser-source-root__layer")];
  return { view, sockets, layers };
}

const config = (overlayId: string) => ({
  type: "config",
  overlayId,
  sessionId: "s1",
  overlayType: "translation",
  language: "en",
  appearance: { fullWidthBackground: false },
});

// Lets the layers' subscriptions complete.
const settle = async () => {
  for (let round = 0; round < 5; round += 1) await act(async () => {});
};

afterEach(() => {
  cleanup();
  document.body.style.background = "";
});

describe("BrowserSourceRoot", () => {
  it("draws nothing and opens no socket outside a feed route", () => {
    const { view, sockets } = mount("/tab/a/b");
    expect(view.container.innerHTML).toBe("");
    expect(sockets).toEqual([]);
  });

  it("opens the single-overlay feed with its token and starts with the address background", () => {
    const { sockets } = mount("/tab/t1/overlay/o%201", "?bg=solid%3D00FF00&t=secret");
    expect(sockets.map((socket) => new URL(socket.url).search)).toEqual(["?tab=t1&overlay=o+1&t=secret"]);
    expect(document.body.style.background).toBe("rgb(0, 255, 0)");
    sockets[0].send({ type: "background", background: "#112233" });
    expect(document.body.style.background).toBe("rgb(17, 34, 51)");
  });

  it("shows a layer per configured overlay, removes a cleared one and brings it back without old captions", async () => {
    const { sockets, layers, view } = mount("/tab/t1");
    const feed = sockets[0];
    feed.send(config("o1"));
    feed.send(config("o2"));
    feed.send({ type: "translation", overlayId: "o1", resultId: "r1", translatedText: "first words", targetLanguage: "en" });
    await settle();
    expect(layers()).toHaveLength(2);
    expect(layers()[0].textContent).toBe("first words");
    feed.send({ type: "clear", overlayId: "o1" });
    expect(layers()).toHaveLength(1);
    feed.send(config("o1"));
    await settle();
    expect(layers()).toHaveLength(2);
    expect(layers()[1].textContent).toBe("");
    view.unmount();
    expect(feed.closed).toBe(true);
  });

  it("does not duplicate captions that the server sends again", async () => {
    const { sockets, layers } = mount("/tab/t1");
    const frame = { type: "translation", overlayId: "o1", resultId: "r1", translatedText: "once", targetLanguage: "en" };
    sockets[0].send(config("o1"));
    await settle();
    sockets[0].send(frame);
    sockets[0].send(config("o1"));
    sockets[0].send(frame);
    await settle();
    expect(layers()[0].querySelectorAll(".caption-viewport__line")).toHaveLength(1);
  });
});
