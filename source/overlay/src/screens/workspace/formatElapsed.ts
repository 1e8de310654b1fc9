const atLeastTwo = (value: number) => String(value).padStart(2, "0");

// Hours, minutes and seconds, each with at least two digits: 0 gives "00:00:00".
export function formatElapsed(elapsedMs: number): string {
  const total = Math.floor(Math.max(0, elapsedMs) / 1000);
  return [Math.floor(total / 3600), Math.floor((total % 3600) / 60), total % 60].map(atLeastTwo).join(":");
}
