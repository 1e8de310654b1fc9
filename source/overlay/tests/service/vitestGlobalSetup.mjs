// Vitest global setup: makes the stand-in's throw-away certificate and trusts it in the test
// workers (NODE_EXTRA_CA_CERTS is read when a process starts, so it is set before they start).
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { ensureCertificate } from "./certificate.mjs";

export default function setup() {
  const dir = mkdtempSync(join(tmpdir(), "dorvane-standin-ca-"));
  const { certPath, keyPath } = ensureCertificate(dir);
  process.env.NODE_EXTRA_CA_CERTS = certPath;
  process.env.DORVANE_STANDIN_CERT = certPath;
  process.env.DORVANE_STANDIN_KEY = keyPath;
  return () => rmSync(dir, { recursive: true, force: true });
}
