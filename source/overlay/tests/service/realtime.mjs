// The AppSync real-time protocol over WebSocket (subprotocol "graphql-ws"): connection_init →
// connection_ack, "ka" keep-alives, start → start_ack / data / error, stop → complete.
import { WebSocketServer } from "ws";

import { TOKEN_EXPIRED, watchTokenExpiry } from "./disruptions.mjs";
import { checkDocument, formatErrors, startSubscription } from "./graphql.mjs";

const CONNECTION_TIMEOUT_MS = 300_000;
// The service's keep-alive interval; its clients count a connection as disrupted after 65 s.
const SERVICE_KEEP_ALIVE_MS = 60_000;

// The auth header of the handshake: the "header-<base64url>" subprotocol or the "header" query parameter.
function handshakeHeader(request) {
  const protocols = (request.headers["sec-websocket-protocol"] ?? "").split(",").map((p) => p.trim());
  const fromProtocol = protocols.find((p) => p.startsWith("header-"))?.slice("header-".length);
  const encoded = fromProtocol ?? new URL(request.url, "https://localhost").searchParams.get("header");
  if (!encoded) return null;
  try {
    const value = JSON.parse(Buffer.from(encoded.replace(/-/g, "+").replace(/_/g, "/"), "base64").toString("utf8"));
    return value && typeof value === "object" ? value : null;
  } catch {
    return null;
  }
}

export function createRealtime({ model, authenticate, faults, log, keepAliveMs = SERVICE_KEEP_ALIVE_MS, disruptions }) {
  const server = new WebSocketServer({
    noServer: true,
    handleProtocols: (protocols) => (protocols.has("graphql-ws") ? "graphql-ws" : false),
  });
  const sockets = new Set();
  // Per open socket: fails every subscription on it with the given errors, answering how many.
  const subscriptionFailers = new Set();

  async function onConnection(socket, pool, header) {
    sockets.add(socket);
    const subscriptions = new Map(); // id → iterator
    let keepAlive = null;
    let account = null;
    const send = (message) => socket.readyState === socket.OPEN && socket.send(JSON.stringify(message));
    const failSubscription = (id, errors) => {
      const iterator = subscriptions.get(id);
      if (!iterator) return;
      subscriptions.delete(id);
      iterator.return();
      log({ service: "realtime", operation: "subscription", status: "failed", errorType: errors[0]?.errorType });
      send({ type: "error", id, payload: { errors } });
    };
    const expiries = watchTokenExpiry((id) => failSubscription(id, [TOKEN_EXPIRED]));
    const failAll = (errors) => {
      const ids = [...subscriptions.keys()];
      for (const id of ids) failSubscription(id, errors);
      return ids.length;
    };
    subscriptionFailers.add(failAll);
    // Set once the socket has closed: a handler still awaiting then starts nothing, or its keep-alive
    // or token-expiry timer would outlive the socket and keep the process running.
    let closed = false;
    const closeAll = () => {
      closed = true;
      clearInterval(keepAlive);
      expiries.clear();
      subscriptionFailers.delete(failAll);
      for (const iterator of subscriptions.values()) iterator.return();
      subscriptions.clear();
      sockets.delete(socket);
    };
    socket.on("close", closeAll);
    socket.on("error", () => socket.terminate());

    socket.on("message", async (raw) => {
      let message;
      try {
        message = JSON.parse(String(raw));
      } catch {
        return;
      }
      if (message?.type === "connection_init") {
        const auth = await authenticate(pool, header, { realtime: true });
        if (closed) return;
        const refused = Boolean(auth.account) && disruptions.takeHandshakeRefusal();
        log({ service: "realtime", operation: "connection_init", authMode: auth.authMode, username: auth.account?.username, status: auth.account && !refused ? "ok" : "unauthorized" });
        if (!auth.account || refused) {
          send({ type: "connection_error", payload: { errors: [{ errorType: "UnauthorizedException", errorCode: 401, message: auth.message ?? TOKEN_EXPIRED.message }] } });
          socket.close(1000);
          return;
        }
        account = auth.account;
        send({ type: "connection_ack", payload: { connectionTimeoutMs: CONNECTION_TIMEOUT_MS } });
        clearInterval(keepAlive);
        keepAlive = setInterval(() => send({ type: "ka" }), keepAliveMs);
        return;
      }
      if (!account) return;
      if (message?.type === "start" && typeof message.id === "string") {
        await startUnlessDuplicate(message);
        return;
      }
      if (message?.type === "stop" && typeof message.id === "string") {
        expiries.forget(message.id);
        subscriptions.get(message.id)?.return();
        subscriptions.delete(message.id);
        send({ type: "complete", id: message.id });
      }
    });

    // The service refuses a start whose id names an operation of this socket that is starting or
    // running; the running one stays.
    const starting = new Map(); // id → the marker of the start under way
    async function startUnlessDuplicate(message) {
      const { id } = message;
      if (starting.has(id) || subscriptions.has(id)) {
        log({ service: "realtime", operation: "start", status: "duplicate", id });
        send({ type: "error", id, payload: { errors: [{ errorType: "DuplicatedOperationError", message: `Duplicated operation with id ${id}` }] } });
        return;
      }
      const marker = Symbol(id);
      starting.set(id, marker);
      try {
        await start(message);
      } finally {
        if (starting.get(id) === marker) starting.delete(id);
      }
    }

    async function start({ id, payload }) {
      const fail = (errors, entry) => {
        log({ status: "error", ...entry });
        send({ type: "error", id, payload: { errors } });
      };
      let request;
      try {
        request = JSON.parse(payload?.data);
      } catch {
        return fail([{ errorType: "MalformedHttpRequestException", message: "payload.data is not JSON" }], { service: "realtime", operation: "start" });
      }
      const checked = checkDocument(request?.query);
      const entry = { service: "realtime", operation: checked.name ?? "start", variables: request?.variables ?? {}, query: request?.query };
      if (checked.errors) return fail(checked.errors, entry);
      const auth = await authenticate(pool, payload?.extensions?.authorization ?? {}, { realtime: true });
      if (closed) return;
      entry.authMode = auth.authMode;
      entry.username = auth.account?.username;
      if (!auth.account) return fail([{ errorType: "UnauthorizedException", message: auth.message }], entry);
      const fault = faults.fault(checked.name);
      if (fault) {
        if (fault.mode === "reset") {
          log({ ...entry, status: "reset" });
          socket.terminate();
          return;
        }
        return fail([{ errorType: "StandInFault", message: fault.message }], { ...entry, fault: fault.mode });
      }
      await faults.delay(checked.name);
      if (closed) return;
      const started = await startSubscription({ model, checked, variables: request.variables ?? {} });
      if (started.errors) return fail(started.errors, entry);
      if (closed) {
        started.iterator.return();
        return;
      }
      subscriptions.set(id, started.iterator);
      starting.delete(id);
      expiries.watch(id, payload?.extensions?.authorization);
      log({ ...entry, status: "ok" });
      send({ type: "start_ack", id, payload: { connectionTimeoutMs: CONNECTION_TIMEOUT_MS } });
      for await (const result of started.iterator) {
        if (result.errors) send({ type: "error", id, payload: { errors: formatErrors(result.errors) } });
        else send({ type: "data", id, payload: { data: result.data } });
      }
    }
  }

  return {
    // Takes an upgrade on the realtime path of a region's server.
    upgrade(pool, request, socket, head) {
      if (disruptions.inOutage) {
        log({ service: "realtime", operation: "connect", status: "outage" });
        socket.destroy();
        return;
      }
      const fault = faults.fault("realtime");
      if (fault) {
        log({ service: "realtime", operation: "connect", status: fault.mode });
        if (fault.mode === "reset") socket.destroy();
        else socket.end("HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n\r\n");
        return;
      }
      const header = handshakeHeader(request) ?? {};
      server.handleUpgrade(request, socket, head, (ws) => onConnection(ws, pool, header));
    },
    // Drops every open socket without a close frame, as a network fault would.
    dropSockets() {
      const count = sockets.size;
      for (const socket of [...sockets]) socket.terminate();
      return count;
    },
    // Sends every open subscription the service's error for them and ends it; answers how many.
    failSubscriptions(errors) {
      let count = 0;
      for (const failAll of [...subscriptionFailers]) count += failAll(errors);
      return count;
    },
    get socketCount() {
      return sockets.size;
    },
    close() {
      for (const socket of [...sockets]) socket.terminate();
      server.close();
    },
  };
}
