// The application's processes from /proc: the process tree under it, CPU time and resident memory.
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";

const TICKS = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim());
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// The newest process running `binary`: the application WebKitWebDriver has just started.
export const appPid = (binary) => Number(execFileSync("pgrep", ["-n", "-f", binary], { encoding: "utf8" }).trim());

function processTable() {
  const table = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const fields = stat.slice(close + 2).split(" ");
      table.set(Number(name), {
        pid: Number(name),
        comm: stat.slice(stat.indexOf("(") + 1, close),
        ppid: Number(fields[1]),
        ticks: Number(fields[11]) + Number(fields[12]),
      });
    } catch {
      // Ended while being read.
    }
  }
  return table;
}

// The process and every process under it.
export function processTree(rootPid) {
  const table = processTable();
  const found = [];
  const queue = [rootPid];
  while (queue.length > 0) {
    const entry = table.get(queue.shift());
    if (!entry) continue;
    found.push(entry);
    for (const child of table.values()) if (child.ppid === entry.pid) queue.push(child.pid);
  }
  return found;
}

// Percent of one core used by the process tree over `seconds`, with each process name's share.
// A process that ends in the window counts up to its last reading; one that starts, from zero.
export async function cpuPercent(rootPid, seconds) {
  const first = new Map(processTree(rootPid).map((entry) => [entry.pid, entry.ticks]));
  const last = new Map(first);
  const names = new Map();
  const startedAt = performance.now();
  while (performance.now() - startedAt < seconds * 1000) {
    await sleep(Math.min(1000, Math.max(0, seconds * 1000 - (performance.now() - startedAt))));
    for (const entry of processTree(rootPid)) {
      if (!first.has(entry.pid)) first.set(entry.pid, 0);
      last.set(entry.pid, entry.ticks);
      names.set(entry.pid, entry.comm);
    }
  }
  const elapsed = (performance.now() - startedAt) / 1000;
  const perProcess = {};
  let total = 0;
  for (const [pid, ticks] of last) {
    const used = (ticks - first.get(pid)) / TICKS;
    total += used;
    const name = names.get(pid) ?? String(pid);
    perProcess[name] = (perProcess[name] ?? 0) + (used / elapsed) * 100;
  }
  return { percent: (total / elapsed) * 100, seconds: elapsed, perProcess };
}

// WebKit's web processes (their name is cut to 15 characters).
export const webProcesses = (rootPid) => processTree(rootPid).filter((entry) => entry.comm.startsWith("WebKitWebProces"));

function residentKiB(pid) {
  try {
    return Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
  } catch {
    return 0;
  }
}

export const webResidentKiB = (rootPid) => webProcesses(rootPid).reduce((sum, entry) => sum + residentKiB(entry.pid), 0);
