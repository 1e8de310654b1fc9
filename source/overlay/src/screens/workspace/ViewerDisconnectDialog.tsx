import { useState } from "react";
import { useTranslation } from "react-i18next";

import { sentenceAround } from "../../i18n/sentenceAround";
import { Button, Dialog } from "../../ui";

export interface ViewerDisconnectDialogProps {
  viewerName: string;
  onConfirm: () => void;
  onCancel: () => void;
}

export function ViewerDisconnectDialog({ viewerName, onConfirm, onCancel }: ViewerDisconnectDialogProps) {
  const { t } = useTranslation();
  const [cancel, setCancel] = useState<HTMLButtonElement | null>(null);
  const [before, after] = sentenceAround(t, "livePanel.disconnectConfirmBody", "name");
  return (
    <Dialog
      title={t("livePanel.disconnectConfirmTitle")}
      onClose={onCancel}
      initialFocus={cancel}
      actions={
        <>
          <Button ref={setCancel} variant="secondary" onClick={onCancel}>
            {t("livePanel.disconnectCancel")}
          </Button>
          <Button variant="danger" onClick={onConfirm}>
            {t("livePanel.disconnectConfirm")}
          </Button>
        </>
      }
    >
      <p>
        {before}
        <bdi className="ui-dialog-name">{viewerName}</bdi>
        {after}
      </p>
    </Dialog>
  );
}
