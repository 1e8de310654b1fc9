import { useEffect } from "react";
import { useTranslation } from "react-i18next";

import { appLogger } from "../../services/appLogger";
import { copyToClipboard as systemClipboard } from "../../services/clipboard";
import { Button, CopyableValue, Dialog } from "../../ui";
import { downloadDataUrl, qrFileName } from "./qrDownload";

export interface ShareSessionDialogProps {
  sessionId: string;
  joinUrl: string;
  qrDataUrl: string | null;
  onClose: () => void;
  copyToClipboard?: (text: string) => unknown;
  download?: (dataUrl: string, fileName: string) => void;
}

export function ShareSessionDialog({
  sessionId,
  joinUrl,
  qrDataUrl,
  onClose,
  copyToClipboard = systemClipboard,
  download = downloadDataUrl,
}: ShareSessionDialogProps) {
  const { t } = useTranslation();
  useEffect(() => {
    appLogger.info("ShareSessionDialog: opened", { sessionId });
    return () => appLogger.info("ShareSessionDialog: closed", { sessionId });
  }, [sessionId]);
  return (
    <Dialog title={t("workspace.shareSession")} closeLabel={t("dialog.close")} onClose={onClose}>
      {qrDataUrl && (
        <div className="share-session-dialog__qr" data-testid="share-session-qr">
          <img src={qrDataUrl} width={200} height={200} alt={t("workspace.qrAlt")} />
          <Button
            variant="ghost"
            size="sm"
            aria-label={t("workspace.downloadQrAriaLabel")}
            onClick={() => {
              download(qrDataUrl, qrFileName(sessionId));
              appLogger.info("ShareSessionDialog: QR downloaded", { sessionId });
            }}
          >
            {t("workspace.downloadQr")}
          </Button>
        </div>
      )}
      <CopyableValue
        label={t("workspace.joinLink")}
        value={joinUrl}
        copyLabel={t("workspace.copy")}
        copyAriaLabel={t("workspace.copyJoinLink")}
        onCopy={(value) => void copyToClipboard(value)}
      />
    </Dialog>
  );
}
