// `npm run service`: the stand-in on the fixed ports of regions.json with the certificate pair
// of build-demo/ (made when missing), until stopped. Prints one JSON line once it listens, then
// one line per sign-in code sent.
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { DEMO_ACCOUNTS, startStandIn } from "./index.mjs";

const repository = resolve(fileURLToPath(new URL("../../../..", import.meta.url)));
const certificateDir = resolve(process.env.DORVANE_STANDIN_CERT_DIR ?? resolve(repository, "build-demo"));

const standIn = await startStandIn({
  fixedPorts: process.env.DORVANE_STANDIN_FREE_PORTS !== "1",
  certificateDir,
  onCode: (email, code) => console.log(JSON.stringify({ codeSent: { email, code } })),
});
const { cognito, graphql, realtime, control, audio } = standIn.urls;
console.log(
  JSON.stringify({
    cognito,
    graphql,
    realtime,
    control,
    audio,
    certificate: resolve(certificateDir, "standin-cert.pem"),
    accounts: DEMO_ACCOUNTS.map(({ email, password }) => ({ email, password, signIn: password ? "password" : "e-mail code" })),
  }),
);

const stop = async () => {
  await standIn.close();
  process.exit(0);
};
process.on("SIGINT", stop);
process.on("SIGTERM", stop);
