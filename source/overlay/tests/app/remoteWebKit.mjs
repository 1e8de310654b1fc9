// WebKit's remote inspector over its HTTP server (WEBKIT_INSPECTOR_HTTP_SERVER): runs scripts in
// any page of an application started without WebDriver, so that no automation session answers
// the pages' permission requests for them.
import WebSocket from "ws";

import { until } from "../support/until.mjs";

// The inspectable pages the server lists: {connectionId, targetId, type, name, url} each.
export async function inspectorTargets(origin) {
  const html = await (await fetch(`${origin}/`, { signal: AbortSignal.timeout(5000) })).text();
  const rows = html.split("<tr>").slice(1);
  return rows.flatMap((row) => {
    const socket = /\/socket\/(\d+)\/(\d+)\/([\w-]+)/.exec(row);
    if (!socket) return [];
    const [, connectionId, targetId, type] = socket;
    const name = /class="targetname">([^<]*)</.exec(row)?.[1] ?? "";
    const url = /class="targeturl">([^<]*)</.exec(row)?.[1] ?? "";
    return [{ connectionId, targetId, type, name, url }];
  });
}

// A connection to one page. `run(body)` runs `body` as an async function in the page and answers
// {ok: true, value} (JSON) or {ok: false, error} with the error's name and message.
export async function inspectPage(origin, { connectionId, targetId, type }) {
  const socket = new WebSocket(`${origin.replace(/^http/, "ws")}/socket/${connectionId}/${targetId}/${type}`);
  const pending = new Map();
  let pageTarget = null;
  let nextId = 1;
  socket.on("message", (raw) => {
    const message = JSON.parse(String(raw));
    if (message.method === "Target.targetCreated") pageTarget ??= message.params.targetInfo.targetId;
    if (message.method === "Target.dispatchMessageFromTarget") {
      const inner = JSON.parse(message.params.message);
      pending.get(inner.id)?.(inner);
      pending.delete(inner.id);
    }
  });
  await new Promise((done, fail) => {
    socket.once("open", done);
    socket.once("error", fail);
  });
  await until(() => pageTarget !== null, "the page's inspector target", 10_000);

  const call = (method, params) =>
    new Promise((done, fail) => {
      const id = nextId++;
      pending.set(id, (reply) => (reply.error ? fail(new Error(`${method}: ${reply.error.message}`)) : done(reply.result)));
      socket.send(JSON.stringify({ id, method: "Target.sendMessageToTarget", params: { targetId: pageTarget, message: JSON.stringify({ id, method, params }) } }));
    });
  const checked = (result) => {
    if (result.wasThrown) throw new Error(result.result.description ?? "thrown in the page");
    return result.result;
  };

  return {
    async run(body) {
      // The outcome is settled in the page, so a rejection comes back as a value.
      const started = checked(
        await call("Runtime.evaluate", {
          expression: `(async () => { ${body} })().then((value) => JSON.stringify({ ok: true, value }), (error) => JSON.stringify({ ok: false, error: String(error && error.name ? error.name + ": " + error.message : error) }))`,
          returnByValue: false,
        }),
      );
      const settled = checked(await call("Runtime.awaitPromise", { promiseObjectId: started.objectId, returnByValue: true }));
      return JSON.parse(settled.value);
    },
    close: () => socket.close(),
  };
}
