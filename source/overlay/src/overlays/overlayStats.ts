// The live figures pushed into the overlays of the selected session: viewers, their languages,
// the session's name, join link and its QR image.

import { compareStructural, reaction } from "mobx";

import type { OverlayConfig, OverlayLanguageStat, OverlayStats } from "./overlayModel";
import type { OverlayPatch } from "./overlaysStore";

export interface AudienceUser {
  selectedLanguage?: string | null;
  selectedLanguageFlag?: string | null;
}

// Groups in the order of their first user; the flag is the group's first non-empty one.
export function groupAudienceLanguages(users: readonly AudienceUser[]): OverlayLanguageStat[] {
  const groups: OverlayLanguageStat[] = [];
  for (const user of users) {
    const code = user.selectedLanguage ?? "";
    let group = groups.find((candidate) => candidate.code === code);
    if (!group) {
      group = { code, flag: null, count: 0 };
      groups.push(group);
    }
    group.count += 1;
    if (group.flag === null && user.selectedLanguageFlag) group.flag = user.selectedLanguageFlag;
  }
  return groups;
}

export interface OverlayStatsDependencies {
  selectedSessionId: () => string | null | undefined;
  sessionName: (sessionId: string) => string;
  joinUrl: (sessionId: string) => string;
  audienceUsers: () => readonly AudienceUser[];
  generateQr: (link: string) => Promise<string | null>;
  overlays: {
    listForSession(sessionId: string): OverlayConfig[];
    update(overlayId: string, patch: OverlayPatch): Promise<unknown>;
  };
}

interface Watched {
  sessionId: string | null;
  sessionName: string;
  joinUrl: string;
  overlayIds: string[];
  viewerCount: number;
  languages: OverlayLanguageStat[];
}

// Runs once at start and after each change of the watched figures; a push of an older run, or one
// under way when the reaction stops, is dropped.
export function overlayStatsReaction(deps: OverlayStatsDependencies): () => void {
  let generation = 0;
  const watch = (): Watched => {
    const sessionId = deps.selectedSessionId() ?? null;
    const users = deps.audienceUsers();
    return {
      sessionId,
      sessionName: sessionId ? deps.sessionName(sessionId) : "",
      joinUrl: sessionId ? deps.joinUrl(sessionId) : "",
      overlayIds: sessionId ? deps.overlays.listForSession(sessionId).map((overlay) => overlay.overlayId) : [],
      viewerCount: users.length,
      languages: groupAudienceLanguages(users),
    };
  };
  const push = async (watched: Watched) => {
    generation += 1;
    const run = generation;
    if (!watched.sessionId || watched.overlayIds.length === 0) return;
    const qrDataUrl = watched.joinUrl ? await deps.generateQr(watched.joinUrl) : null;
    if (run !== generation) return;
    const stats: OverlayStats = {
      viewerCount: watched.viewerCount,
      sessionName: watched.sessionName,
      joinUrl: watched.joinUrl,
      qrDataUrl,
      languages: watched.languages,
    };
    for (const overlayId of watched.overlayIds) deps.overlays.update(overlayId, { stats }).catch(() => {});
  };
  const stop = reaction(watch, (watched) => void push(watched), { equals: compareStructural, fireImmediately: true });
  return () => {
    generation += 1;
    stop();
  };
}
