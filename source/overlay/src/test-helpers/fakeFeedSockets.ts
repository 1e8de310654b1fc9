// Browser-source feed sockets a test drives by hand, and a factory that keeps every socket it
// made, newest last. `deliver` runs each frame's delivery (React's `act`, for a rendered page).

import type { FeedSocket } from "../overlays/browserSource/browserSourceFeedClient";

export class FakeFeedSocket implements FeedSocket {
  onopen: FeedSocket["onopen"] = null;
  onmessage: FeedSocket["onmessage"] = null;
  onclose: FeedSocket["onclose"] = null;
  onerror: FeedSocket["onerror"] = null;
  closed = false;
  constructor(
    readonly url: string,
    private readonly deliver: (delivery: () => void) => void = (delivery) => delivery(),
  ) {}
  open() {
    this.onopen?.({});
  }
  // A frame from the server: a text as it is, anything else as JSON.
  send(frame: unknown) {
    this.deliver(() => this.onmessage?.({ data: typeof frame === "string" ? frame : JSON.stringify(frame) }));
  }
  drop() {
    this.onclose?.({});
  }
  close() {
    this.closed = true;
    this.onclose?.({});
  }
}

export function fakeFeedSockets(deliver?: (delivery: () => void) => void) {
  const sockets: FakeFeedSocket[] = [];
  const createSocket = (url: string) => {
    const socket = new FakeFeedSocket(url, deliver);
    sockets.push(socket);
    return socket;
  };
  return { sockets, createSocket };
}
