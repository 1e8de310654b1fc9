// The page's first module: picks the browser-source page or the application page from the path.
// Both are separate chunks, so this module stays small.

import { markStartup } from "./services/startupMarks";
import { parseTabPath, type TabPathReader } from "./services/tabPath";

export { parseTabPath };

export interface PageModules {
  browserSource: () => Promise<{ startBrowserSourcePage(readTabPath: TabPathReader): void }>;
  application: () => Promise<{ startApplicationPage(): void }>;
}

const pageModules: PageModules = {
  browserSource: () => import("./pages/obsMain"),
  application: () => import("./pages/appMain"),
};

export async function routeEntry(path: string, modules: PageModules = pageModules): Promise<void> {
  markStartup("entry");
  if (parseTabPath(path)) {
    (await modules.browserSource()).startBrowserSourcePage(parseTabPath);
  } else {
    (await modules.application()).startApplicationPage();
  }
}
