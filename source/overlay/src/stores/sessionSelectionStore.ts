// The session the control panel works on; nothing is kept across a restart.

import { makeAutoObservable } from "mobx";

export interface SessionSelection {
  sessionId: string;
  sessionName: string;
  venueId?: string;
  // Absent means "host".
  mode?: "host-viewer";
}

export class SessionSelectionStore {
  selectedSession: SessionSelection | null = null;

  constructor() {
    makeAutoObservable(this);
  }

  select(selection: SessionSelection): void {
    this.selectedSession = selection;
  }

  // Without an id, or with the selected session's id, clears; any other id changes nothing.
  clear(sessionId?: string): void {
    if (sessionId === undefined || this.selectedSession?.sessionId === sessionId) this.selectedSession = null;
  }

  reset(): void {
    this.clear();
  }
}
