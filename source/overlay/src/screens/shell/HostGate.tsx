import { useTranslation } from "react-i18next";

import { sentenceAround } from "../../i18n/sentenceAround";
import { Button, Panel } from "../../ui";
import { AuthDragStrip } from "./AuthDragStrip";
import "./shell.css";

export type GateReason = "ok" | "beta" | "no-venues" | "not-host";

export interface HostGateProps {
  reason: GateReason;
  frontendUrl?: string | null;
  // Shown when the region has no web-app base URL.
  defaultFrontendUrl: string;
  onSignOut: () => void;
}

export function HostGate({ reason, frontendUrl, defaultFrontendUrl, onSignOut }: HostGateProps) {
  const { t } = useTranslation();
  if (reason === "ok") return null;
  const [bodyBefore, bodyAfter] = sentenceAround(t, "hostGate.body", "frontendUrl");
  return (
    <section className="host-gate" data-testid="host-gate">
      <AuthDragStrip />
      <Panel title={t("hostGate.title")}>
        {reason === "beta" && <p>{t("hostGate.betaRequired")}</p>}
        {reason === "no-venues" && (
          <>
            <p>{t("hostGate.noVenuesBody")}</p>
            <p>{t("hostGate.noVenuesContact")}</p>
          </>
        )}
        {reason === "not-host" && (
          <p>
            {bodyBefore}
            <bdi className="host-gate-url">{frontendUrl || defaultFrontendUrl}</bdi>
            {bodyAfter}
          </p>
        )}
        <Button variant="primary" size="md" onClick={onSignOut}>
          {t("auth.signOut")}
        </Button>
      </Panel>
    </section>
  );
}
