// Moments of the page's start-up as performance marks named "startup:<moment>", read by the
// launch benchmark from the page's timeline. Each moment is marked once.
const marked = new Set<string>();

export function markStartup(moment: string): void {
  if (marked.has(moment) || typeof performance === "undefined" || typeof performance.mark !== "function") return;
  marked.add(moment);
  performance.mark(`startup:${moment}`);
}
