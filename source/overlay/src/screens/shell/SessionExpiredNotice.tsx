import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";

import { Button } from "../../ui";
import { AuthDragStrip } from "./AuthDragStrip";
import "./shell.css";

export interface SessionExpiredNoticeProps {
  onSignInAgain: () => void;
}

// A modal notice: its only action takes the focus when it is shown.
export function SessionExpiredNotice({ onSignInAgain }: SessionExpiredNoticeProps) {
  const { t } = useTranslation();
  const signInAgain = useRef<HTMLButtonElement>(null);
  useEffect(() => signInAgain.current?.focus({ preventScroll: true }), []);
  return (
    <>
      <AuthDragStrip />
      <div className="session-expired" role="dialog" aria-modal="true" aria-labelledby="session-expired-title">
        <h2 id="session-expired-title">{t("auth.sessionExpiredTitle")}</h2>
        <p>{t("auth.sessionExpiredMessage")}</p>
        <Button ref={signInAgain} variant="primary" onClick={onSignInAgain}>
          {t("auth.signInAgain")}
        </Button>
      </div>
    </>
  );
}

export function CheckingSession() {
  const { t } = useTranslation();
  return (
    <>
      <AuthDragStrip />
      <p className="checking-session">{t("app.checkingSession")}</p>
    </>
  );
}
