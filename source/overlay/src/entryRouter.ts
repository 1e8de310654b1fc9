// The page's first module: picks the browser-source page or the application page from the path.
// Both are separate chunks, so this module stays small.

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

export interface PageModules {
  browserSource: () => Promise<{ startBrowserSourcePage(readTabPath: TabPathReader): void }>;
  application: () => Promise<{ startApplicationPage(): void }>;
}

const pageModules: PageModules = {
  browserSource: () => import("./pages/obsMain"),
  application: () => import("./pages/appMain"),
};

export async function routeEntry(path: string, modules: PageModules = pageModules): Promise<void> {
  if (parseTabPath(path)) {
    (await modules.browserSource()).startBrowserSourcePage(parseTabPath);
  } else {
    (await modules.application()).startApplicationPage();
  }
}
