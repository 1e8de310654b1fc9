import { useTranslation } from "react-i18next";

import { Button } from "../../ui";
import "./shell.css";

export interface SessionExpiredNoticeProps {
  onSignInAgain: () => void;
}

export function SessionExpiredNotice({ onSignInAgain }: SessionExpiredNoticeProps) {
  const { t } = useTranslation();
  return (
    <div className="session-expired" role="dialog" aria-modal="true" aria-labelledby="session-expired-title">
      <h2 id="session-expired-title">{t("auth.sessionExpiredTitle")}</h2>
      <p>{t("auth.sessionExpiredMessage")}</p>
      <Button variant="primary" onClick={onSignInAgain}>
        {t("auth.signInAgain")}
      </Button>
    </div>
  );
}

export function CheckingSession() {
  const { t } = useTranslation();
  return <p className="checking-session">{t("app.checkingSession")}</p>;
}
