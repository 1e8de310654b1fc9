// How an overlay page follows its overlay: the host's window events in an overlay window, the
// caption feed in the browser-source page.

export type Unsubscribe = () => void;

export interface OverlayEventApi {
  // The returned function ends the subscription, directly or once the promise resolves.
  listen(event: string, handler: (payload: unknown) => void): Unsubscribe | Promise<Unsubscribe>;
}

// Ends the subscription also when it completes only after the page went away.
export function subscribeOverlayEvent(api: OverlayEventApi, event: string, handler: (payload: unknown) => void): Unsubscribe {
  let ended = false;
  let end: Unsubscribe | null = null;
  Promise.resolve()
    .then(() => api.listen(event, handler))
    .then(
      (unlisten) => {
        if (ended) unlisten();
        else end = unlisten;
      },
      () => {},
    );
  return () => {
    ended = true;
    end?.();
  };
}
