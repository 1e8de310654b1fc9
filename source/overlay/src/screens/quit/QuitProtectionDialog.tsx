import { useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";

import { Button, Dialog } from "../../ui";

export interface QuitProtectionDialogProps {
  liveSessionCount: number;
  onMinimizeToTray: () => void;
  onExitHostingAndQuit: () => void;
  onEndSessionsAndQuit: () => void;
  onCancel: () => void;
}

// Enter anywhere in the box means "Minimize to tray"; Escape means "Cancel".
export function QuitProtectionDialog({
  liveSessionCount,
  onMinimizeToTray,
  onExitHostingAndQuit,
  onEndSessionsAndQuit,
  onCancel,
}: QuitProtectionDialogProps) {
  const { t } = useTranslation();
  const [firstFocus, setFirstFocus] = useState<HTMLButtonElement | null>(null);
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "Enter" || event.nativeEvent.isComposing) return;
    event.preventDefault();
    onMinimizeToTray();
  };
  return (
    <Dialog
      title={t("quit.title")}
      onClose={onCancel}
      initialFocus={firstFocus}
      onKeyDown={onKeyDown}
      className="quit-protection-dialog"
      actions={
        <>
          <Button ref={setFirstFocus} variant="primary" onClick={onMinimizeToTray}>
            {t("quit.minimizeToTray")}
          </Button>
          <Button variant="danger" onClick={onExitHostingAndQuit}>
            {t("quit.exitHostingAndQuit")}
          </Button>
          <Button variant="danger" onClick={onEndSessionsAndQuit}>
            {t("quit.endSessionsAndQuit")}
          </Button>
          <Button variant="secondary" onClick={onCancel}>
            {t("quit.cancel")}
          </Button>
        </>
      }
    >
      <p>{t("quit.liveSessions", { count: liveSessionCount })}</p>
    </Dialog>
  );
}
