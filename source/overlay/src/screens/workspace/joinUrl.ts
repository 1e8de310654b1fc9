// The audience's join link: the web app's base without one trailing "/", "/join/" and the session
// id as it is, and "?region=" with the country code in upper case when the region has one.
export function buildJoinUrl(frontendUrl: string | null | undefined, sessionId: string, country: string | null | undefined): string {
  const base = (frontendUrl ?? "").replace(/\/$/, "");
  const region = (country ?? "").trim();
  return `${base}/join/${sessionId}${region ? `?region=${region.toUpperCase()}` : ""}`;
}
