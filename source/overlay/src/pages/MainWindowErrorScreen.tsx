// What the main window shows after its page failed to render: the title bar with the window's
// own controls (the window is frameless) and the error panel.

import { TitleBar } from "../screens/shell/TitleBar";
import "../screens/shell/shell.css";
import { PageErrorPanel } from "./PageErrorBoundary";

export function MainWindowErrorScreen({ reload }: { reload?: () => void }) {
  return (
    <div className="page-error-window" data-testid="page-error">
      <header role="banner" className="app-shell-header">
        <TitleBar />
      </header>
      <PageErrorPanel reload={reload} />
    </div>
  );
}
