// The page root's render error boundary: a render that throws is logged at Error with its
// component stack, and the page shows its fallback instead of unmounting.

import { Component, type ErrorInfo, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import type { AppLogger } from "../services/appLogger";
import { errorMessage } from "../services/errors";
import { Button, Panel } from "../ui";
import "./pageError.css";

export interface PageErrorBoundaryProps {
  logger: Pick<AppLogger, "error">;
  // Drawn in place of the children once a render failed.
  fallback: ReactNode;
  children?: ReactNode;
}

// One line per log entry: the stack's frames joined by " < ", innermost first.
export function compactComponentStack(stack: string | null | undefined): string {
  return (stack ?? "")
    .split("\n")
    .map((frame) => frame.trim().replace(/^at /, ""))
    .filter((frame) => frame !== "")
    .join(" < ");
}

export class PageErrorBoundary extends Component<PageErrorBoundaryProps, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    this.props.logger.error("pageRoot: rendering the page failed", {
      error: errorMessage(error),
      componentStack: compactComponentStack(info.componentStack),
    });
  }

  override render(): ReactNode {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}

export const reloadPage = () => window.location.reload();

// The short panel a failed page shows, with its one action.
export function PageErrorPanel({ reload = reloadPage }: { reload?: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="page-error" role="alert">
      <Panel title={t("app.errorTitle")}>
        <p className="page-error__body">{t("app.errorBody")}</p>
        <div className="page-error__actions">
          <Button variant="primary" onClick={reload}>
            {t("app.reload")}
          </Button>
        </div>
      </Panel>
    </div>
  );
}
