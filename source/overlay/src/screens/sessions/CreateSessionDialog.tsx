import { observer } from "mobx-react-lite";
import { useState } from "react";
import { useTranslation } from "react-i18next";

import { Button, Dialog } from "../../ui";
import { SessionCreationForm, type SessionFormExtras } from "./SessionCreationForm";
import { venueLabel, type CreatedSessionRef, type SessionFormHost } from "./sessionsHost";
import { VenueList } from "./VenueList";

export interface CreateSessionDialogProps extends SessionFormExtras {
  host: SessionFormHost;
  open: boolean;
  onClose: () => void;
  hostsAnotherSession?: () => boolean;
  onCreated?: (created: CreatedSessionRef) => void;
}

export const CreateSessionDialog = observer(function CreateSessionDialog({
  host,
  open,
  onClose,
  hostsAnotherSession,
  onCreated,
  ...extras
}: CreateSessionDialogProps) {
  const { t } = useTranslation();
  // While the form creates, its venue stays: Back would start a second create meanwhile.
  const [formBusy, setFormBusy] = useState(false);
  if (!open) return null;
  const venue = host.selectedVenue;
  if (!venue) {
    return (
      <Dialog size="md" title={t("venues.title")} closeLabel={t("dialog.close")} onClose={onClose}>
        <VenueList venues={host.venues} onSelect={(venueId) => host.selectVenue(venueId)} />
      </Dialog>
    );
  }
  return (
    <Dialog
      size="md"
      title={t("session.create")}
      subtitle={<bdi className="ui-dialog-name">{venueLabel(venue)}</bdi>}
      closeLabel={t("dialog.close")}
      onClose={onClose}
      headerActions={
        host.venues.length > 1 && (
          <Button variant="ghost" size="sm" disabled={formBusy} onClick={() => host.clearSelectedVenue()}>
            {t("session.back")}
          </Button>
        )
      }
    >
      <SessionCreationForm host={host} hostsAnotherSession={hostsAnotherSession} onCreated={onCreated} onBusyChange={setFormBusy} {...extras} />
    </Dialog>
  );
});
