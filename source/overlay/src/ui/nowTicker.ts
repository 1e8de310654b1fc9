import { useEffect, useState } from "react";

import { pageTimers, type Timers } from "../services/timers";

// The current time in milliseconds, refreshed every `intervalMs` while the calling component is shown.
export function nowTicker(intervalMs: number, timers: Timers = pageTimers, now: () => number = Date.now): number {
  const [current, setCurrent] = useState(now);
  useEffect(() => {
    setCurrent(now());
    const handle = timers.startRepeating(() => setCurrent(now()), intervalMs);
    return () => timers.stopRepeating(handle);
  }, [intervalMs, timers, now]);
  return current;
}
