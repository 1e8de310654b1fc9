import { useTranslation } from "react-i18next";

import type { HostVenue } from "../../services/cloud/graphql/types";
import { Button, EmptyState } from "../../ui";
import { venueLabel } from "./sessionsHost";

export interface VenueListProps {
  venues: readonly HostVenue[];
  onSelect?: (venueId: string) => void;
}

export function VenueList({ venues, onSelect }: VenueListProps) {
  const { t } = useTranslation();
  return (
    <section className="venue-list" data-testid="venue-list">
      {venues.length === 0 ? (
        <EmptyState icon="venue" title={t("venues.empty")} body={t("venues.emptyHint")} />
      ) : (
        venues.map((venue) =>
          onSelect ? (
            <Button key={venue.venueId} variant="secondary" size="md" onClick={() => onSelect(venue.venueId)}>
              <span className="venue-list-name">{venueLabel(venue)}</span>
            </Button>
          ) : (
            <span key={venue.venueId}>{venueLabel(venue)}</span>
          ),
        )
      )}
    </section>
  );
}
