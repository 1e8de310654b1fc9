"""The overlay server's benchmark against its peers, on 127.0.0.1 only.

Runs, interleaved and repeated: the loopback floor; every server at 100 frames/s for each
client count; a search for the highest rate each server sustains; one static-file request per
connection with wrk. Writes bench/results/results.json and results.md and prints the table.
Every run is bounded in frames and time. Usage: bench.py <build dir> [<results dir>]
"""

import json
import os
import platform
import re
import select
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
FRAME_BYTES = 300
CLIENT_COUNTS = [1, 16, 64, 127]
LATENCY_RATE = 100
LATENCY_FRAMES = int(os.environ.get("BENCH_LATENCY_FRAMES", "200"))
REPEATS = int(os.environ.get("BENCH_REPEATS", "5"))
# Frames sent first in every run and left out of the latencies: the first frame through a fresh
# connection meets cold caches and code paths in every server.
WARM_UP_FRAMES = 10
STEP_SECONDS = float(os.environ.get("BENCH_STEP_SECONDS", "0.6"))
WRK_SECONDS = int(os.environ.get("BENCH_WRK_SECONDS", "5"))
# A rate counts as sustained when every client got every frame in order, the publisher kept its
# schedule and the 99th percentile stayed below this: a backlog that grows shows up here.
SUSTAINED_P99_MS = 20
RATE_LADDER = [round(100 * 2 ** (i / 2)) for i in range(21)]  # 100 ... 102400
SERVERS = ["ours", "ws", "beast"]
PEERS = ["ws", "beast"]
NAMES = {"ours": "ours", "ws": "npm ws", "beast": "Boost.Beast", "floor": "floor"}
BUFFERING = {
    "ours": "drops a client whose queue of 32 frames is full (it reconnects for a replay)",
    "ws": "never drops: frames wait in each socket's user-space write buffer, unbounded",
    "beast": "never drops: frames wait in each connection thread's queue, unbounded",
}


def log(message):
    print(message, file=sys.stderr, flush=True)


class Process:
    """A child with line-based stdin and stdout; every read has a deadline."""

    def __init__(self, command):
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=ROOT)
        self.buffer = b""

    @property
    def pid(self):
        return self.proc.pid

    def send(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def read_line(self, timeout, prefix=""):
        deadline = time.monotonic() + timeout
        while True:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                text = line.decode()
                if text.startswith(prefix):
                    return text
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no line starting with {prefix!r} from {self.proc.args}")
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk:
                    raise RuntimeError(f"{self.proc.args} ended")
                self.buffer += chunk

    def stop(self):
        try:
            self.send("quit")
        except OSError:
            pass
        try:
            self.proc.wait(timeout=3)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def cpu_split():
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 4:
        return None, None
    half = len(cpus) // 2
    return cpus[:half], cpus[half:]


SERVER_CPUS, CLIENT_CPUS = cpu_split()


def pinned(command, cpus):
    if not cpus:
        return command
    return ["taskset", "-c", ",".join(map(str, cpus))] + command


def rss_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def cpu_ns(pid):
    total = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            total += int((task / "schedstat").read_text().split()[0])
        except (OSError, ValueError):
            pass
    return total


class Bench:
    def __init__(self, build_dir):
        self.build = Path(build_dir).resolve()
        assets = sorted((ROOT / "source/overlay/dist/assets").glob("index-*.js"))
        self.static_file = assets[0] if assets else None
        self.static_target = f"/assets/{self.static_file.name}" if self.static_file else "/assets/none.js"
        static = [self.static_target, str(self.static_file)] if self.static_file else []
        node_modules = str(ROOT / "source/overlay/node_modules") + "/"
        self.commands = {
            "ours": [str(self.build / "bench/bench_overlay_server")],
            "ws": ["node", str(ROOT / "bench/ws_server.mjs"), node_modules] + static,
            "beast": [str(self.build / "bench/bench_beast_server")] + static,
        }
        self.client = str(self.build / "bench/bench_load_client")
        self.threads = max(1, min(4, len(CLIENT_CPUS or [0, 1])))

    def start_server(self, name):
        server = Process(pinned(self.commands[name], SERVER_CPUS))
        port = int(server.read_line(10, "ready ").split()[1])
        return server, port

    def run_feed(self, name, clients, rate, timed_frames):
        frames = timed_frames + WARM_UP_FRAMES
        server, port = self.start_server(name)
        client = None
        try:
            idle_rss = rss_kib(server.pid)
            client = Process(pinned([self.client, "feed", str(port), "/ws?tab=bench", str(clients), str(frames),
                                     str(self.threads)], CLIENT_CPUS))
            client.read_line(30, "connected")
            connected_rss = rss_kib(server.pid)
            nominal = frames / rate
            cpu_before = cpu_ns(server.pid)
            started = time.monotonic()
            client.send(f"go {int((nominal + 3) * 1000)} {WARM_UP_FRAMES}")
            server.send(f"run {rate} {frames} {FRAME_BYTES}")
            done = server.read_line(nominal + 30, "done ").split()
            result = json.loads(client.read_line(nominal + 10, "{"))
            wall = time.monotonic() - started
            cpu = cpu_ns(server.pid) - cpu_before
            result.update(
                server=name,
                rate=rate,
                publish_seconds=int(done[2]) / 1e9,
                nominal_seconds=nominal,
                cpu_percent=100 * cpu / 1e9 / wall,
                cpu_us_per_frame=cpu / 1e3 / max(1, result["received"]),
                idle_rss_kib=idle_rss,
                connected_rss_kib=max(connected_rss, rss_kib(server.pid)),
                rss_per_client_kib=(max(connected_rss, rss_kib(server.pid)) - idle_rss) / clients,
                dropped=result["expected"] - result["received"],
            )
            return result
        finally:
            if client:
                client.proc.kill()
                client.proc.wait()
            server.stop()

    def run_floor(self):
        writer = SERVER_CPUS[0] if SERVER_CPUS else -1
        reader = CLIENT_CPUS[0] if CLIENT_CPUS else -1
        floor = Process([self.client, "floor", str(LATENCY_FRAMES + WARM_UP_FRAMES), str(LATENCY_RATE),
                         str(FRAME_BYTES), str(writer), str(reader), str(WARM_UP_FRAMES)])
        try:
            return json.loads(floor.read_line(LATENCY_FRAMES / LATENCY_RATE + 10, "{"))
        finally:
            floor.proc.wait()

    def sustained(self, result):
        return (result["dropped"] == 0 and result["closed_clients"] == 0 and result["out_of_order"] == 0
                and result["publish_seconds"] <= 1.15 * result["nominal_seconds"] + 0.02
                and result["p99_ns"] <= SUSTAINED_P99_MS * 1e6)

    def probe(self, name, clients, index):
        rate = RATE_LADDER[index]
        frames = max(200, int(rate * STEP_SECONDS))
        for attempt in range(3):  # a failure is confirmed twice before it counts
            result = self.run_feed(name, clients, rate, frames)
            if self.sustained(result):
                return True, result
        return False, result

    def search_throughput(self, clients):
        """Binary search over the rate ladder, one probe per server in turn."""
        state = {name: {"low": -1, "high": len(RATE_LADDER), "pass": None, "fail": None} for name in SERVERS}
        while any(s["high"] - s["low"] > 1 for s in state.values()):
            for name in SERVERS:
                s = state[name]
                if s["high"] - s["low"] <= 1:
                    continue
                middle = (s["low"] + s["high"]) // 2
                ok, result = self.probe(name, clients, middle)
                log(f"  {clients:3d} clients {NAMES[name]:12s} {RATE_LADDER[middle]:6d}/s: "
                    f"{'sustained' if ok else 'not sustained'} (p99 {result['p99_ns'] / 1e6:.2f} ms, "
                    f"dropped {result['dropped']})")
                if ok:
                    s["low"], s["pass"] = middle, result
                else:
                    s["high"], s["fail"] = middle, result
        return {
            name: {
                "sustained_rate": RATE_LADDER[s["low"]] if s["low"] >= 0 else 0,
                "ladder_top_reached": s["low"] == len(RATE_LADDER) - 1,
                "at_sustained": s["pass"],
                "first_unsustained": s["fail"],
            }
            for name, s in state.items()
        }

    def run_wrk(self, name):
        server, port = self.start_server(name)
        try:
            url = f"http://127.0.0.1:{port}{self.static_target}"
            output = subprocess.run(
                pinned(["wrk", "-t2", "-c16", f"-d{WRK_SECONDS}s", "--latency", "-H", "Connection: close", url],
                       CLIENT_CPUS),
                capture_output=True, text=True, timeout=WRK_SECONDS + 30).stdout
        finally:
            server.stop()
        def number(pattern):
            found = re.search(pattern, output)
            return found.group(1) if found else None
        def micros(text):
            if text is None:
                return None
            value, unit = re.match(r"([\d.]+)(\w+)", text).groups()
            return float(value) * {"us": 1, "ms": 1e3, "s": 1e6}[unit]
        return {
            "requests_per_second": float(number(r"Requests/sec:\s+([\d.]+)") or 0),
            "p50_us": micros(number(r"\n\s+50%\s+(\S+)")),
            "p99_us": micros(number(r"\n\s+99%\s+(\S+)")),
            "non_2xx": int(number(r"Non-2xx or 3xx responses: (\d+)") or 0),
            "socket_errors": number(r"Socket errors: (.*)"),
        }

    def run(self):
        results = {"settings": self.settings()}
        log(f"latency at {LATENCY_RATE} frames/s: {REPEATS} repeats, the servers and the floor interleaved")
        # The floor is measured beside every cell, so that each ratio compares runs of one moment.
        contenders = SERVERS + ["floor"]
        runs = {clients: {name: [] for name in contenders} for clients in CLIENT_COUNTS}
        for repeat in range(REPEATS):
            for clients in CLIENT_COUNTS:
                order = contenders[repeat % len(contenders):] + contenders[:repeat % len(contenders)]
                for name in order:
                    runs[clients][name].append(self.run_floor() if name == "floor" else
                                               self.run_feed(name, clients, LATENCY_RATE, LATENCY_FRAMES))
        results["latency"] = {
            str(clients): {name: summarize(by_server[name]) for name in contenders} for clients, by_server in runs.items()
        }
        every_floor = [run for by_server in runs.values() for run in by_server["floor"]]
        results["floor"] = {key: statistics.median(run[key] for run in every_floor) for key in LATENCY_KEYS}

        log("highest sustained rate")
        results["throughput"] = {str(clients): self.search_throughput(clients) for clients in CLIENT_COUNTS}

        log(f"static file, one request per connection: wrk {WRK_SECONDS} s each")
        results["static_file"] = {"target": self.static_target, **{name: self.run_wrk(name) for name in SERVERS}}
        results["targets"] = targets(results)
        return results

    def settings(self):
        return {
            "machine": {"cpus": os.cpu_count(), "kernel": platform.release(), "processor": platform.processor()},
            "server_cpus": SERVER_CPUS, "client_cpus": CLIENT_CPUS, "client_threads": self.threads,
            "frame_bytes": FRAME_BYTES, "latency_rate": LATENCY_RATE, "latency_frames": LATENCY_FRAMES,
            "warm_up_frames": WARM_UP_FRAMES,
            "repeats": REPEATS, "step_seconds": STEP_SECONDS, "sustained_p99_ms": SUSTAINED_P99_MS,
            "rate_ladder": RATE_LADDER, "buffering": BUFFERING,
        }


LATENCY_KEYS = ("p50_ns", "p99_ns", "max_ns")


def summarize(runs):
    """Medians over the repeats."""
    keys = [key for key in ("p50_ns", "p99_ns", "max_ns", "cpu_percent", "cpu_us_per_frame", "idle_rss_kib",
                            "connected_rss_kib", "rss_per_client_kib", "dropped") if key in runs[0]]
    summary = {key: statistics.median(run[key] for run in runs) for key in keys}
    summary["repeats"] = [{key: run[key] for key in keys} for run in runs]
    return summary


LOWER_IS_BETTER = {"p50_ns", "p99_ns", "max_ns", "cpu_percent", "cpu_us_per_frame", "rss_per_client_kib"}


def best_peer(values, key):
    peers = [values[name] for name in PEERS if values.get(name) is not None]
    if not peers:
        return None
    return min(peers) if key in LOWER_IS_BETTER else max(peers)


def ratio(a, b):
    return None if a is None or not b else a / b


def targets(results):
    found = []
    for clients in ("16", "127"):
        cell = results["latency"][clients]
        ours = cell["ours"]["p99_ns"]
        best = min(cell[name]["p99_ns"] for name in PEERS)
        found.append({"target": f"p99 latency at {clients} clients below every peer's", "ours": ours,
                      "bound": best, "met": ours < best})
    ours16 = results["latency"]["16"]["ours"]["p99_ns"]
    floor16 = results["latency"]["16"]["floor"]["p99_ns"]
    found.append({"target": "p99 latency at 16 clients within 3 x the floor", "ours": ours16, "bound": 3 * floor16,
                  "met": ours16 <= 3 * floor16})
    for clients, cell in results["throughput"].items():
        ours, ws = cell["ours"]["sustained_rate"], cell["ws"]["sustained_rate"]
        met = ours >= 2 * ws or (cell["ours"]["ladder_top_reached"] and ours >= ws)
        found.append({"target": f"sustained frames/s at {clients} clients at least 2 x the ws peer's", "ours": ours,
                      "bound": 2 * ws, "met": met})
    marginal = marginal_rss_kib(results["latency"], "ours")
    found.append({"target": "RSS per connected client at most 256 KiB (from 16 to 127 clients)", "ours": marginal,
                  "bound": 256, "met": marginal <= 256})
    return found


def marginal_rss_kib(latency, name):
    """What each further client adds, between 16 and 127 connected clients; one-time costs of
    the first connections (thread arenas, the first pages of a new heap) are left out."""
    few, many = latency["16"][name]["connected_rss_kib"], latency["127"][name]["connected_rss_kib"]
    return (many - few) / (127 - 16)


def fmt(value, key):
    if value is None:
        return "-"
    if key.endswith("_ns"):
        return f"{value / 1e3:.0f}"
    if key in ("cpu_percent", "cpu_us_per_frame", "rss_per_client_kib"):
        return f"{value:.1f}"
    return f"{value:.0f}" if isinstance(value, (int, float)) else str(value)


def fmt_ratio(value):
    return "-" if value is None else f"{value:.2f}"


def markdown(results):
    s = results["settings"]
    lines = [
        "# Overlay server benchmark",
        "",
        f"{s['machine']['cpus']} CPUs, Linux {s['machine']['kernel']}; servers pinned to CPUs {s['server_cpus']}, "
        f"load client ({s['client_threads']} epoll threads) to {s['client_cpus']}. {s['frame_bytes']}-byte "
        f"\"translation\" frames; latency cells at {s['latency_rate']} frames/s, {s['latency_frames']} timed frames "
        f"after {s['warm_up_frames']} untimed ones, "
        f"medians of {s['repeats']} interleaved repeats. Latencies in microseconds, send to receive. Sustained: the "
        f"highest ladder rate at which every client got every frame in order with a p99 under "
        f"{s['sustained_p99_ms']} ms (a failure is confirmed twice). Floor: one raw loopback TCP "
        f"write-to-read hop of the same bytes, measured beside every cell.",
        "",
    ]
    rows = [
        ("p50 latency at 100 frames/s (µs)", "p50_ns", True),
        ("p99 latency at 100 frames/s (µs)", "p99_ns", True),
        ("max latency at 100 frames/s (µs)", "max_ns", True),
        ("server CPU at 100 frames/s (% of one CPU)", "cpu_percent", False),
        ("server CPU per delivered frame (µs)", "cpu_us_per_frame", False),
        ("server RSS per connected client (KiB)", "rss_per_client_kib", False),
        ("frames dropped at 100 frames/s", "dropped", False),
    ]
    for clients in CLIENT_COUNTS:
        cell = results["latency"][str(clients)]
        throughput = results["throughput"][str(clients)]
        lines += [f"## {clients} client{'s' if clients > 1 else ''}", "",
                  "| figure | ours | npm ws | Boost.Beast | floor | ours ÷ best peer | ours ÷ floor |",
                  "|---|---:|---:|---:|---:|---:|---:|"]
        for label, key, has_floor in rows:
            values = {name: cell[name][key] for name in SERVERS}
            floor_value = cell["floor"][key] if has_floor else None
            lines.append(f"| {label} | " + " | ".join(fmt(values[n], key) for n in SERVERS) +
                         f" | {fmt(floor_value, key)} | {fmt_ratio(ratio(values['ours'], best_peer(values, key)))} | "
                         f"{fmt_ratio(ratio(values['ours'], floor_value))} |")
        rates = {name: throughput[name]["sustained_rate"] for name in SERVERS}
        shown = {name: f"{rates[name]}{'+' if throughput[name]['ladder_top_reached'] else ''}" for name in SERVERS}
        lines.append("| sustained frames/s | " + " | ".join(shown[n] for n in SERVERS) +
                     f" | - | {fmt_ratio(ratio(rates['ours'], best_peer(rates, 'rate')))} | - |")
        over = {name: throughput[name]["first_unsustained"] for name in SERVERS}
        lines.append("| first unsustained rate: frames dropped / clients cut / p99 (µs) | " + " | ".join(
            "-" if over[n] is None else f"{over[n]['rate']}/s: {over[n]['dropped']} / {over[n]['closed_clients']} / "
            f"{over[n]['p99_ns'] / 1e3:.0f}" for n in SERVERS) + " | - | - | - |")
        lines.append("")
    lines += ["## Memory per client", "",
              "RSS that each further connected client adds, from 16 to 127 clients (KiB): " +
              ", ".join(f"{NAMES[n]} {marginal_rss_kib(results['latency'], n):.1f}" for n in SERVERS) + ".", ""]
    static = results["static_file"]
    lines += [f"## One static-file request per connection (wrk -t2 -c16, `{static['target']}`)", "",
              "| figure | ours | npm ws | Boost.Beast | ours ÷ best peer |", "|---|---:|---:|---:|---:|"]
    for label, key in (("requests/s", "requests_per_second"), ("p50 latency (µs)", "p50_us"),
                       ("p99 latency (µs)", "p99_us")):
        values = {name: static[name][key] for name in SERVERS}
        best = (max if key == "requests_per_second" else min)(v for n, v in values.items() if n in PEERS and v)
        lines.append(f"| {label} | " + " | ".join(fmt(values[n], key) for n in SERVERS) +
                     f" | {fmt_ratio(ratio(values['ours'], best))} |")
    lines += ["", "## Where a slow client's frames go", ""]
    lines += [f"- {NAMES[name]}: {text}" for name, text in BUFFERING.items()]
    lines += ["", "## Targets", ""]
    for target in results["targets"]:
        unit_ns = "latency" in target["target"]
        shown = (lambda v: f"{v / 1e3:.0f} µs") if unit_ns else (lambda v: f"{v:.1f}")
        lines.append(f"- {'met' if target['met'] else 'MISSED'}: {target['target']} "
                     f"(ours {shown(target['ours'])}, bound {shown(target['bound'])})")
    return "\n".join(lines) + "\n"


def main():
    build_dir = sys.argv[1] if len(sys.argv) > 1 else "build"
    out = Path(sys.argv[2]) if len(sys.argv) > 2 else ROOT / "bench/results"
    started = time.monotonic()
    results = Bench(build_dir).run()
    results["settings"]["seconds"] = round(time.monotonic() - started)
    out.mkdir(parents=True, exist_ok=True)
    (out / "results.json").write_text(json.dumps(results, indent=2) + "\n")
    table = markdown(results)
    (out / "results.md").write_text(table)
    print(table)
    log(f"written to {out} in {results['settings']['seconds']} s")


if __name__ == "__main__":
    main()
