#!/usr/bin/env node
// Schedule rules in WebKitGTK: one local time resolved in a zone, and the start alarms and due
// check of 20 schedules, timed in MiniBrowser under WebKitWebDriver (--automation, not headless).
// Writes bench/results/schedules-zones.json and .md; exit status 1 when a target is missed.
// Needs a display:  xvfb-run -a -s "-screen 0 1920x1080x24" node bench/schedules/zones.mjs

import { cpus, loadavg } from "node:os";
import { summary, withBenchPage, writeResults } from "./webkitPage.mjs";

const TARGETS = { resolveMedian: 1, passMedian: 16 };

await withBenchPage({ page: "zones-page.html" }, async (page) => {
  const resolved = await page.sync("return window.__bench.resolve(200, 20);");
  const literal = await page.sync("return window.__bench.literal(20);");
  const pass = await page.sync("return window.__bench.schedulePass(20, 100, 4);");
  const figures = {
    resolveZonedTime: summary(resolved.times),
    literalScan: summary(literal),
    twentySchedules: summary(pass),
  };
  const verdicts = {
    resolveMedian: figures.resolveZonedTime.p50 <= TARGETS.resolveMedian,
    passMedian: figures.twentySchedules.p50 <= TARGETS.passMedian,
    answers: resolved.differing === 0,
  };
  const load = loadavg()[0].toFixed(1);
  const results = { date: new Date().toISOString(), userAgent: page.userAgent, cores: cpus().length, load, figures, checked: resolved.checked, differing: resolved.differing, targets: TARGETS, verdicts };
  const ms = (value) => value.toFixed(3);
  const row = (name, s, target) => `| ${name} | ${s.count} | ${ms(s.p50)} | ${ms(s.p95)} | ${ms(s.max)} | ${target} |`;
  const markdown = [
    "# Schedule rules in WebKitGTK",
    "",
    `${results.date}, MiniBrowser (${page.userAgent}), ${results.cores} cores, load ${load}. Milliseconds per call; each sample times 20 resolutions or 4 passes.`,
    "",
    "| what | samples | median | p95 | max | target (median) |",
    "|---|---|---|---|---|---|",
    row("`resolveZonedTime`", figures.resolveZonedTime, `≤ ${TARGETS.resolveMedian} ms: ${verdicts.resolveMedian ? "met" : "missed"}`),
    row("start alarms and due check, 20 schedules", figures.twentySchedules, `≤ ${TARGETS.passMedian} ms: ${verdicts.passMedian ? "met" : "missed"}`),
    row("the literal minute-by-minute scan (reference)", figures.literalScan, "—"),
    "",
    `Answers compared with the literal scan: ${resolved.checked}, differing: ${resolved.differing}.`,
    "",
  ].join("\n");
  writeResults("schedules-zones", results, markdown);
  if (!Object.values(verdicts).every(Boolean)) process.exitCode = 1;
});
