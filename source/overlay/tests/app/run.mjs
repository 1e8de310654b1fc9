// Runs the in-app tests (all of them, or the files given) under the machine-wide lock of the
// fixed ports, and under a virtual X server and a private session bus unless the caller already
// provides a display.
import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";

const tests = fileURLToPath(new URL(".", import.meta.url));
const withFixedPorts = fileURLToPath(new URL("../../../../scripts/with-fixed-ports.sh", import.meta.url));
const files = process.argv.slice(2);
const command = [process.execPath, "--test", "--test-concurrency=1", ...(files.length > 0 ? files : [tests])];
const wrapped = process.env.DISPLAY
  ? command
  : ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", "dbus-run-session", "--", ...command];
const result = spawnSync(withFixedPorts, wrapped, { stdio: "inherit" });
process.exit(result.status ?? 1);
