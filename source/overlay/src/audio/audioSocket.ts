// The audio service's connection: Socket.IO over WebSocket only, one manager per connection.

import { io } from "socket.io-client";

export interface AudioAuthRecord {
  token: string;
}

// Asked at every handshake, so a reconnection presents a fresh token.
export type AudioAuth = (answer: (record: AudioAuthRecord) => void) => void;

export interface AudioSocket {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any -- the listener type of socket.io-client itself
  on(event: string, handler: (...args: any[]) => void): unknown;
  emit(event: string, ...args: unknown[]): unknown;
  disconnect(): unknown;
  // False once the client has given up on the connection (also after a refused handshake).
  readonly active?: boolean;
}

export interface AudioSocketSettings {
  transports: readonly string[];
  upgrade: boolean;
  reconnection: boolean;
  reconnectionAttempts: number;
  reconnectionDelay: number;
  reconnectionDelayMax: number;
  randomizationFactor: number;
  timeout: number;
  autoConnect: boolean;
  path: string;
  forceNew: boolean;
}

export const audioSocketOptions: AudioSocketSettings = {
  transports: ["websocket"],
  upgrade: false,
  reconnection: true,
  reconnectionAttempts: 3,
  reconnectionDelay: 2000,
  reconnectionDelayMax: 6000,
  randomizationFactor: 0.5,
  timeout: 20000,
  autoConnect: true,
  path: "/socket.io/",
  forceNew: true,
};

export type AudioSocketOptions = AudioSocketSettings & { auth: AudioAuth };

export type AudioSocketFactory = (url: string, options: AudioSocketOptions) => AudioSocket;

// "reconnect_failed" is raised by the connection manager, everything else by the namespace.
export const socketIoFactory: AudioSocketFactory = (url, options) => {
  const socket = io(url, { ...options, transports: [...options.transports] });
  return {
    on: (event, handler) => (event === "reconnect_failed" ? socket.io.on(event, handler) : socket.on(event, handler)),
    emit: (event, ...args) => socket.emit(event, ...args),
    disconnect: () => socket.disconnect(),
    get active() {
      return socket.active;
    },
  };
};

export function audioNamespaceUrl(audioUrl: string): string {
  return `${audioUrl.endsWith("/") ? audioUrl.slice(0, -1) : audioUrl}/audio`;
}
