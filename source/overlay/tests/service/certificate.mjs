// The stand-in's throw-away TLS pair for "localhost", made by openssl.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

export const CERT_FILE = "standin-cert.pem";
export const KEY_FILE = "standin-key.pem";

// Makes the pair in `dir` unless both files are there; answers their paths and texts.
export function ensureCertificate(dir) {
  mkdirSync(dir, { recursive: true });
  const certPath = join(dir, CERT_FILE);
  const keyPath = join(dir, KEY_FILE);
  if (!existsSync(certPath) || !existsSync(keyPath)) {
    execFileSync(
      "openssl",
      [
        "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-days", "365", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
        "-addext", "basicConstraints=critical,CA:FALSE", "-addext", "keyUsage=digitalSignature",
        "-addext", "extendedKeyUsage=serverAuth", "-keyout", keyPath, "-out", certPath,
      ],
      { stdio: ["ignore", "ignore", "pipe"] },
    );
  }
  return { certPath, keyPath, cert: readFileSync(certPath, "utf8"), key: readFileSync(keyPath, "utf8") };
}

// `node certificate.mjs <dir>`: the build's way to make (or keep) the pair; prints the certificate's path.
if (process.argv[1] && import.meta.url === new URL(`file://${process.argv[1]}`).href) {
  console.log(ensureCertificate(process.argv[2] ?? ".").certPath);
}
