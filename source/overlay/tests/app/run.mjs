// Runs the in-app tests, under a virtual X server and a private session bus unless the caller
// already provides a display.
import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";

const tests = fileURLToPath(new URL(".", import.meta.url));
const command = [process.execPath, "--test", "--test-concurrency=1", tests];
const wrapped = process.env.DISPLAY
  ? command
  : ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", "dbus-run-session", "--", ...command];
const result = spawnSync(wrapped[0], wrapped.slice(1), { stdio: "inherit" });
process.exit(result.status ?? 1);
