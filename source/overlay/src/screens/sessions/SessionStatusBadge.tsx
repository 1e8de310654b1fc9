import { useTranslation } from "react-i18next";

import { Badge, type Tone } from "../../ui";

const KNOWN: Record<string, { tone: Tone; key: string }> = {
  ACTIVE: { tone: "live", key: "sessions.filterActive" },
  CREATED: { tone: "info", key: "sessions.filterCreated" },
  TERMINATED: { tone: "neutral", key: "sessions.filterTerminated" },
};

export function SessionStatusBadge({ status }: { status: string }) {
  const { t } = useTranslation();
  const known = KNOWN[status];
  return <Badge tone={known?.tone ?? "neutral"}>{known ? t(known.key) : status}</Badge>;
}
