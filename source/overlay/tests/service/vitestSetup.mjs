// Per test file: Node 20 has no global WebSocket; the real-time client gets the `ws` one, which
// verifies the stand-in's certificate through NODE_EXTRA_CA_CERTS like fetch does.
import { WebSocket } from "ws";

if (typeof globalThis.WebSocket === "undefined") globalThis.WebSocket = WebSocket;
