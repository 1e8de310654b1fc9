// The start in flight: a go-live's start call from the press of Go live until it has settled.
// Its rules:
// - the session counts as being taken live from the press: quit protection is on before the call
//   goes out, and the native side is told a start is unanswered (so that a termination signal's
//   release waits for it);
// - every way of leaving (Exit, End, and what leaves through them: sign-out, Reload, Quit, a
//   signal, the desktop's end) waits for the call, whether or not HOST ownership is held
//   already, then releases what is held; protection stays on until that release has settled;
// - an answer that claimed the host for an attempt cancelled meanwhile (a Stop, a newer attempt)
//   that nothing here holds is left at the service at once.
// The call is bounded by the cloud call limit, so every wait on it is too.

export interface StartFlight {
  sessionId: string;
  connectionId: string;
  // Settles with the call: true when the service took HOST ownership for this connection.
  claimed: Promise<boolean>;
  settle: (claimed: boolean) => void;
  // An Exit or End took it over: it releases what the call claimed.
  takenOver: boolean;
}

export function startFlight(sessionId: string, connectionId: string): StartFlight {
  let settle!: (claimed: boolean) => void;
  const claimed = new Promise<boolean>((done) => (settle = done));
  return { sessionId, connectionId, claimed, settle, takenOver: false };
}

export class StartFlights {
  // The latest go-live's start call until it has settled.
  current: StartFlight | null = null;
  // The start calls not yet answered (or not yet sent): the native side's start mark.
  private readonly unanswered = new Set<StartFlight>();

  begin(sessionId: string, connectionId: string): StartFlight {
    const flight = startFlight(sessionId, connectionId);
    this.current = flight;
    this.unanswered.add(flight);
    return flight;
  }

  // The call answered or failed.
  answered(flight: StartFlight): void {
    if (this.current === flight) this.current = null;
    this.unanswered.delete(flight);
  }

  // The attempt ended: a call not settled by then claimed nothing with it.
  ended(flight: StartFlight): void {
    flight.settle(false);
    this.answered(flight);
  }

  // A leave waits here: the call's claim, once it has settled.
  async takeOver(flight: StartFlight): Promise<boolean> {
    flight.takenOver = true;
    const claimed = await flight.claimed;
    if (this.current === flight) this.current = null;
    return claimed;
  }

  get anyUnanswered(): boolean {
    return this.unanswered.size > 0;
  }
}
