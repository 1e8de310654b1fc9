// The page side of the native bridge. The host runs it at document start in every top frame,
// right after a one-line seed that sets window.__DORVANE_IPC__ to {label}; it replaces the
// seed with the bridge object and defines nothing else.
(() => {
  "use strict";
  const seed = window.__DORVANE_IPC__;
  const label = seed !== null && typeof seed === "object" && typeof seed.label === "string" ? seed.label : "";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers ? handlers.dorvane : undefined;
  const subscribers = new Set();
  // Events that come before the page's first subscription wait for it, in order: the host may
  // send a new window its first events while the page's scripts are still starting.
  const HELD_LIMIT = 512;
  let held = [];
  let releaseScheduled = false;

  const parseReply = (text) => {
    let reply;
    try {
      reply = JSON.parse(text);
    } catch (error) {
      throw "malformed reply from the native side";
    }
    if (reply !== null && typeof reply === "object" && reply.ok === true) return reply.value;
    throw reply !== null && typeof reply === "object" && typeof reply.error === "string"
      ? reply.error
      : "malformed reply from the native side";
  };

  const hand = (name, payload) => {
    for (const entry of Array.from(subscribers)) {
      try {
        entry.handler(name, payload);
      } catch (error) {
        console.error(error);
      }
    }
  };

  const ipc = Object.freeze({
    invoke(cmd, args) {
      if (!channel) return Promise.reject("the native bridge is not available");
      let message;
      try {
        message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (error) {
        return Promise.reject(String(error));
      }
      // The host answers every call with the reply's message text, {"ok": …} (it makes no script
      // value for it); any other rejection text is the call's error as it stands.
      return Promise.resolve(channel.postMessage(message)).then(parseReply, (error) => {
        const text = error instanceof Error ? error.message : String(error);
        if (!text.startsWith('{"')) throw text;
        return parseReply(text);
      });
    },

    dispatch(name, payloadJson) {
      let payload = null;
      try {
        payload = JSON.parse(payloadJson);
      } catch (error) {
        console.error("__DORVANE_IPC__: event " + name + " carried malformed JSON");
        return;
      }
      if (held === null) {
        hand(name, payload);
      } else {
        if (held.length === HELD_LIMIT) held.shift();
        held.push([name, payload]);
      }
    },

    subscribe(handler) {
      const entry = { handler };
      subscribers.add(entry);
      // Released in a task of its own, so every subscription the page makes as it starts is in.
      if (held !== null && !releaseScheduled) {
        releaseScheduled = true;
        setTimeout(() => {
          const backlog = held;
          held = null;
          for (const [name, payload] of backlog) hand(name, payload);
        }, 0);
      }
      return () => {
        subscribers.delete(entry);
      };
    },

    label,
  });

  Object.defineProperty(window, "__DORVANE_IPC__", {
    value: ipc,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
