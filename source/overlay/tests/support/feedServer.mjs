// The test-only native feed server (FEED_SERVER, else the one in the worktree's build/), the five
// native feed commands as the shell's command table carries them to it, and the feed socket
// behind a feed page's address, as the browser-source page opens it.
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";

import { connectFeed, startServer } from "../../../../tests/overlay_server/e2e/harness.mjs";

const BUILT_FEED_SERVER = fileURLToPath(new URL("../../../../build/tests/overlay_server/e2e/overlay_feed_server", import.meta.url));

export async function startFeedServer() {
  process.env.FEED_SERVER ??= BUILT_FEED_SERVER;
  if (!existsSync(process.env.FEED_SERVER)) {
    throw new Error(`the feed server ${process.env.FEED_SERVER} is missing: run make build (or set FEED_SERVER)`);
  }
  return startServer();
}

// An invoke function of the five commands; a refusal rejects with an Error carrying the server's text.
export function channelTo(server) {
  const answer = async (line) => {
    const text = await server.command(line);
    if (text.startsWith("error ")) throw new Error(text.slice(6));
    return text === "ok" ? null : JSON.parse(text);
  };
  return async (cmd, args = {}) => {
    switch (cmd) {
      case "obs_get_server_info":
        return answer("info");
      case "obs_set_lan_mode":
        return answer(`lan ${args.enabled === true ? "on" : "off"}`);
      case "obs_register_topic":
        return answer(`register ${JSON.stringify(args.topic)}`);
      case "obs_unregister_topic":
        return answer(`unregister ${String(args.tabId)} ${String(args.overlayId)}`);
      case "obs_publish_frame":
        return answer(`publish ${JSON.stringify(args.frame)}`);
      default:
        throw new Error(`command ${cmd} not found`);
    }
  };
}

// `pageUrl` is a composite (/tab/<tab>) or per-overlay (/tab/<tab>/overlay/<overlay>) address.
export function feedFor(pageUrl) {
  const page = new URL(pageUrl);
  const [, , tabId, , overlayId] = page.pathname.split("/").map(decodeURIComponent);
  const socket = new URL(`ws://${page.host}/ws`);
  socket.searchParams.set("tab", tabId);
  if (overlayId) socket.searchParams.set("overlay", overlayId);
  const token = page.searchParams.get("t");
  if (token) socket.searchParams.set("t", token);
  return connectFeed(socket.toString(), { origin: `http://127.0.0.1:${page.port}` });
}
