import { useState } from "react";
import { useTranslation } from "react-i18next";

import { Button, Dialog } from "../../ui";

export interface TakeoverDialogProps {
  waitSeconds?: number | null;
  onCancel: () => void;
}

// The figure is the wait the other host was given; it does not count down.
export function TakeoverDialog({ waitSeconds, onCancel }: TakeoverDialogProps) {
  const { t } = useTranslation();
  const [cancel, setCancel] = useState<HTMLButtonElement | null>(null);
  return (
    <Dialog
      title={t("takeover.title")}
      onClose={onCancel}
      initialFocus={cancel}
      actions={
        <Button ref={setCancel} variant="secondary" onClick={onCancel}>
          {t("takeover.cancel")}
        </Button>
      }
    >
      <p>
        {t("takeover.waiting")}
        {typeof waitSeconds === "number" && waitSeconds !== 0 ? ` (${waitSeconds}s)` : ""}
      </p>
    </Dialog>
  );
}
