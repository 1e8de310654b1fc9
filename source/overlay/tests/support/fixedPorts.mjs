// The loopback ports every run of the test variant uses: the stand-in's (tests/service/regions.json
// and its control port) and the overlay server's. `node fixedPorts.mjs` exits with status 1,
// naming the first port that something else holds, so a run fails at once instead of midway.
import { readFileSync } from "node:fs";
import { createServer } from "node:net";
import { fileURLToPath } from "node:url";

import { FIXED_CONTROL_PORT } from "../service/index.mjs";

const OVERLAY_SERVER_PORT = 4984;

export function fixedPorts() {
  const regions = JSON.parse(readFileSync(new URL("../service/regions.json", import.meta.url), "utf8"));
  const ports = new Map([[FIXED_CONTROL_PORT, "the stand-in's control API"]]);
  for (const [code, region] of Object.entries(regions.regions)) {
    for (const url of [region.graphqlUrl, region.audioUrl]) {
      const port = Number(new URL(url).port);
      if (!ports.has(port)) ports.set(port, url === region.audioUrl ? "the stand-in's audio endpoint" : `the stand-in's ${code} service`);
    }
  }
  ports.set(OVERLAY_SERVER_PORT, "the overlay server");
  return ports;
}

// Resolves with null when the port can be bound on loopback, else with the bind error's code.
function tryBind(port) {
  return new Promise((resolve) => {
    const server = createServer();
    server.once("error", (error) => resolve(error.code ?? String(error)));
    server.listen({ port, host: "127.0.0.1", exclusive: true }, () => server.close(() => resolve(null)));
  });
}

// The first fixed port that cannot be bound, as {port, purpose, code}, or null.
export async function heldFixedPort() {
  for (const [port, purpose] of fixedPorts()) {
    const code = await tryBind(port);
    if (code) return { port, purpose, code };
  }
  return null;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const held = await heldFixedPort();
  if (held) {
    console.error(`fixed port ${held.port} (${held.purpose}) is held by another program (${held.code}); stop it and run again`);
    process.exit(1);
  }
}
