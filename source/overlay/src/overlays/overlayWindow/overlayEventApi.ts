// How an overlay page follows its overlay: the host's window events in an overlay window, the
// caption feed in the browser-source page.

export type Unsubscribe = () => void;

export interface OverlayEventApi {
  // The returned function ends the subscription, directly or once the promise resolves.
  listen(event: string, handler: (payload: unknown) => void): Unsubscribe | Promise<Unsubscribe>;
}
