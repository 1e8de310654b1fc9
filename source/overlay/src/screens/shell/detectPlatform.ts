export type Platform = "macos" | "windows";

interface NavigatorLike {
  platform?: string;
  userAgent?: string;
}

// "macos" for an Apple platform or user agent; "windows" for everything else, Linux included.
export function detectPlatform(nav: NavigatorLike | undefined = typeof navigator === "undefined" ? undefined : navigator): Platform {
  if (!nav) return "windows";
  if (/mac|iphone|ipad/i.test(nav.platform ?? "")) return "macos";
  if ((nav.userAgent ?? "").includes("Mac OS X")) return "macos";
  return "windows";
}
