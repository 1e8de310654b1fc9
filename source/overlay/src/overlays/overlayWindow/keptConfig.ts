// An overlay window's page keeps the latest configuration it applied in its own address, so that
// the page loaded again after its web process ended (the address is what a reload loads) comes
// back with the host's edits instead of only its opening settings.

import { isRecord } from "../../services/isRecord";
import { pageTimers, type Timers } from "../../services/timers";
import { KEPT_CONFIG_PARAMETER } from "./overlayPageState";

// WebKit refuses more than 100 address changes in 10 s; writes are coalesced to one per delay.
export const KEEP_DELAY_MS = 250;

// The address `search` with `payload` kept in it; the QR image is left out (the page draws its
// own from the join address).
export function keptConfigSearch(search: string, payload: unknown): string {
  const query = new URLSearchParams(search);
  let kept = payload;
  if (isRecord(payload) && isRecord(payload.stats) && "qrDataUrl" in payload.stats) {
    const stats = { ...payload.stats };
    delete stats.qrDataUrl;
    kept = { ...payload, stats };
  }
  query.set(KEPT_CONFIG_PARAMETER, JSON.stringify(kept));
  return `?${query.toString()}`;
}

export interface AddressPort {
  search(): string;
  replace(search: string): void;
}

const pageAddress: AddressPort = {
  search: () => window.location.search,
  replace: (search) => window.history.replaceState(window.history.state, "", `${window.location.pathname}${search}`),
};

// A writer that keeps the last payload it was given, at most once per KEEP_DELAY_MS.
export function configKeeper(address: AddressPort = pageAddress, timers: Timers = pageTimers): (payload: unknown) => void {
  let latest: unknown;
  let waiting = false;
  return (payload) => {
    latest = payload;
    if (waiting) return;
    waiting = true;
    timers.startOnce(() => {
      waiting = false;
      try {
        address.replace(keptConfigSearch(address.search(), latest));
      } catch {
        // Refused by the engine: the next configuration writes it again.
      }
    }, KEEP_DELAY_MS);
  };
}
