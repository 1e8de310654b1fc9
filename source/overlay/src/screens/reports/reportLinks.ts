// The texts and links of the reports list.

// "h:mm:ss" from one hour on, else "m:ss"; no text for an absent or negative duration.
export function formatReportDuration(durationMs: number | null | undefined): string {
  if (durationMs === null || durationMs === undefined || !Number.isFinite(durationMs) || durationMs < 0) return "";
  const total = Math.round(durationMs / 1000);
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = String(total % 60).padStart(2, "0");
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, "0")}:${seconds}` : `${minutes}:${seconds}`;
}

export function buildReportUrl(frontendUrl: string | null | undefined, sessionId: string): string {
  const base = (frontendUrl ?? "").replace(/\/$/, "");
  return `${base}/session-report/${sessionId}`;
}
