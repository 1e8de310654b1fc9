// Benchmark page: one caption viewport in a 1200 px box, driven from the benchmark script through
// window.__bench. Per tick: from the reveal timer's callback to the committed, laid-out DOM.

import { useState } from "react";
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";

import { CaptionViewport } from "../../source/overlay/src/overlays/captionViewport/CaptionViewport";
import { layoutCaptionLines, type LayoutItem } from "../../source/overlay/src/overlays/captionViewport/layoutCaptionLines";
import { createCanvasMeasurer } from "../../source/overlay/src/overlays/captionViewport/textMeasurer";
import type { CaptionItem } from "../../source/overlay/src/overlays/captionItem";

const samples: { tick: number[]; relayout: number[] } = { tick: [], relayout: [] };
let tickStartedAt: number | null = null;
let relayoutStartedAt: number | null = null;

// The revealer's 50 ms ticks are the only 50 ms timers on this page.
const realSetTimeout = window.setTimeout.bind(window);
window.setTimeout = ((callback: () => void, delay?: number, ...rest: unknown[]) =>
  realSetTimeout(
    delay === 50
      ? () => {
          tickStartedAt = performance.now();
          callback();
        }
      : callback,
    delay,
    ...rest,
  )) as typeof window.setTimeout;

let runs = 0;
let setItems: (items: CaptionItem[]) => void = () => {};
let setWidth: (width: number) => void = () => {};

function Bench() {
  const [items, update] = useState<CaptionItem[]>([]);
  const [width, resize] = useState(1200);
  setItems = (next) => flushSync(() => update(next));
  setWidth = resize;
  return (
    <div id="box" style={{ width: `${width}px` }}>
      <CaptionViewport translations={items} appearance={{ maxLines: 2, clearAfterSilenceMs: 600000 }} />
    </div>
  );
}

createRoot(document.getElementById("root") as HTMLElement).render(<Bench />);

// The end of a render: the mutation records arrive at the end of the task that committed it.
new MutationObserver(() => {
  void document.getElementById("box")?.offsetHeight;
  const now = performance.now();
  if (tickStartedAt !== null) samples.tick.push(now - tickStartedAt);
  if (relayoutStartedAt !== null) samples.relayout.push(now - relayoutStartedAt);
  tickStartedAt = null;
  relayoutStartedAt = null;
}).observe(document.getElementById("root") as HTMLElement, { subtree: true, childList: true, characterData: true, attributes: true });

const words = "and the grace of our Lord was poured out abundantly along with the faith and love that are in Christ Jesus".split(" ");
function sentence(length: number, seed: number): string {
  let text = "";
  for (let index = seed; text.length < length; index += 1) text += (text ? " " : "") + words[index % words.length];
  return text.slice(0, length);
}

declare global {
  interface Window {
    __bench: unknown;
  }
}

window.__bench = {
  samples,
  finals(count: number) {
    const items = Array.from({ length: count }, (_, index) => ({
      resultId: `f${index}`,
      translatedText: sentence(120 + (index % 5) * 30, index),
      isPartial: false,
      targetLanguage: "en",
    }));
    setItems(items);
    return items.length;
  },
  // The newest result grows as a partial, a word at a time, to `length` characters.
  async typePartial(finals: number, length: number, growEveryMs: number) {
    const base = Array.from({ length: finals }, (_, index) => ({
      resultId: `f${index}`,
      translatedText: sentence(120 + (index % 5) * 30, index),
      isPartial: false,
      targetLanguage: "en",
    }));
    const full = sentence(length, 7);
    const run = (runs += 1);
    samples.tick.length = 0;
    for (let shown = 0; shown < full.length; ) {
      const next = full.indexOf(" ", shown + 1);
      shown = next < 0 ? full.length : next;
      setItems([...base, { resultId: `p${run}`, translatedText: full.slice(0, shown), isPartial: true, targetLanguage: "en" }]);
      await new Promise((done) => realSetTimeout(done, growEveryMs));
    }
    // Let the last characters type out.
    await new Promise((done) => realSetTimeout(done, 2000));
    return samples.tick.length;
  },
  // Width change: every shown item is wrapped again.
  async relayoutByWidth(times: number) {
    samples.relayout.length = 0;
    for (let round = 0; round < times; round += 1) {
      relayoutStartedAt = performance.now();
      flushSync(() => setWidth(round % 2 === 0 ? 1180 : 1200));
      await new Promise((done) => realSetTimeout(done, 30));
    }
    return samples.relayout.length;
  },
  // All 50 items wrapped from scratch with the canvas measurer (no cache), in ms per run.
  wrapAll(count: number, runs: number) {
    const measurer = createCanvasMeasurer();
    const style = { fontFamily: 'Inter, "Segoe UI", sans-serif', fontSizePx: 42, fontWeight: 600, lineHeight: 1.2 };
    const items: LayoutItem[] = Array.from({ length: count }, (_, index) => ({
      resultId: `f${index}`,
      text: sentence(120 + (index % 5) * 30, index),
      isPartial: false,
      isRtl: false,
    }));
    const times: number[] = [];
    for (let run = 0; run < runs; run += 1) {
      const started = performance.now();
      // maxLines as large as all lines together, so every item is wrapped.
      layoutCaptionLines({ items, maxWidthPx: 1120, maxLines: 10_000, mode: "scrolling", measurer, style });
      times.push(performance.now() - started);
    }
    return times;
  },
};
