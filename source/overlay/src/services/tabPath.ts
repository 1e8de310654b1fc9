// The browser-source page's addresses, read by the entry router and by the page itself.

export interface TabPath {
  tabId: string;
  overlayId: string | null;
}

export type TabPathReader = (path: string) => TabPath | null;

// Feed addresses: /tab/<tabId> and /tab/<tabId>/overlay/<overlayId>. Empty pieces are dropped
// and the ids percent-decoded; a malformed escape is no match.
export const parseTabPath: TabPathReader = (path) => {
  const pieces = path.split("/").filter((piece) => piece !== "");
  try {
    if (pieces.length === 2 && pieces[0] === "tab") {
      return { tabId: decodeURIComponent(pieces[1]), overlayId: null };
    }
    if (pieces.length === 4 && pieces[0] === "tab" && pieces[2] === "overlay") {
      return { tabId: decodeURIComponent(pieces[1]), overlayId: decodeURIComponent(pieces[3]) };
    }
  } catch {
    return null;
  }
  return null;
};
