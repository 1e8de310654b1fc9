#!/usr/bin/env node
// Opening the Schedules view in WebKitGTK with many stored schedules, a 1 MB stored name, and a
// reload with 20,000 stored deadlines: the real stores and view, timed in MiniBrowser under
// WebKitWebDriver (--automation, not headless). Writes bench/results/schedules-open.json and .md;
// exit status 1 when a target is missed.
// Needs a display:  xvfb-run -a -s "-screen 0 1920x1080x24" node bench/schedules/open.mjs

import { cpus, loadavg } from "node:os";
import { reactPlugins, summary, withBenchPage, writeResults } from "./webkitPage.mjs";

const SAMPLES = Number(process.env.BENCH_SAMPLES ?? 7);
// Median milliseconds from reading local storage to the laid-out view.
const TARGETS = { twoThousand: 1000, hugeName: 1000, deadlines: 1000 };

await withBenchPage({ page: "open-page.html", viteOptions: await reactPlugins(), scriptTimeout: 600_000 }, async (page) => {
  const bench = (call) => page.async(`const done = arguments[arguments.length - 1]; window.__bench.${call}.then(done, (e) => done({ error: String(e) }));`);

  // One untimed opening first, then `samples` timed ones; every figure is per opening.
  async function sampled(call, samples) {
    await bench(call);
    const runs = [];
    for (let i = 0; i < samples; i++) {
      const run = await bench(call);
      if (run.error) throw new Error(`${call}: ${run.error}`);
      runs.push(run);
    }
    return runs;
  }

  const twoThousand = await sampled("openSchedules(2000, 0)", SAMPLES);
  const hugeName = await sampled("openSchedules(20, 1048576)", Math.min(SAMPLES, 5));
  const twentyThousand = await sampled("openSchedules(20000, 0)", Math.min(SAMPLES, 3));
  const deadlines = await sampled("reloadDeadlines(20000)", SAMPLES);

  const steps = (runs) => Object.fromEntries(["read", "render", "layout", "total"].map((step) => [step, summary(runs.map((run) => run[step]))]));
  const figures = {
    twoThousand: { ...steps(twoThousand), rows: twoThousand[0].rows },
    hugeName: { ...steps(hugeName), rows: hugeName[0].rows },
    twentyThousand: { ...steps(twentyThousand), rows: twentyThousand[0].rows },
    deadlines: { total: summary(deadlines.map((run) => run.total)), loaded: deadlines[0].loaded },
  };
  const verdicts = {
    twoThousand: figures.twoThousand.total.p50 <= TARGETS.twoThousand && figures.twoThousand.rows > 0,
    hugeName: figures.hugeName.total.p50 <= TARGETS.hugeName,
    deadlines: figures.deadlines.total.p50 <= TARGETS.deadlines && figures.deadlines.loaded === 20000,
  };
  const load = loadavg()[0].toFixed(1);
  const results = { date: new Date().toISOString(), userAgent: page.userAgent, cores: cpus().length, load, samples: SAMPLES, figures, targets: TARGETS, verdicts };
  const ms = (value) => value.toFixed(0);
  const row = (name, f, target) =>
    `| ${name} | ${f.rows} | ${f.total.count} | ${ms(f.read.p50)} | ${ms(f.render.p50)} | ${ms(f.layout.p50)} | ${ms(f.total.p50)} | ${ms(f.total.max)} | ${target} |`;
  const met = (key) => `≤ ${TARGETS[key]} ms: ${verdicts[key] ? "met" : "missed"}`;
  const markdown = [
    "# Opening Schedules in WebKitGTK",
    "",
    `${results.date}, MiniBrowser (${page.userAgent}), ${results.cores} cores, load ${load}. Milliseconds per opening (median of the samples, after one untimed opening): the store reading local storage, React rendering the view, the page laying it out.`,
    "",
    "| stored | rows drawn | samples | read | render | layout | total | max | target (median total) |",
    "|---|---|---|---|---|---|---|---|---|",
    row("2,000 schedules", figures.twoThousand, met("twoThousand")),
    row("20 schedules, one named with 1 MB", figures.hugeName, met("hugeName")),
    row("20,000 schedules (information)", figures.twentyThousand, "—"),
    "",
    `Reload with 20,000 stored deadlines (the deadlines store reading them): median ${ms(figures.deadlines.total.p50)} ms, max ${ms(figures.deadlines.total.max)} ms over ${figures.deadlines.total.count} samples; target ${met("deadlines")}.`,
    "",
  ].join("\n");
  writeResults("schedules-open", results, markdown);
  if (!Object.values(verdicts).every(Boolean)) process.exitCode = 1;
});
