"""The overlay server's benchmark against its peers, on 127.0.0.1 only.

Runs, interleaved and repeated: the loopback floor and every server at 200 frames/s for each
client count (our server also on the overlay path); then publishing under concurrent
setup-page loads; a search, per server and client count, for the highest zero-drop rate and the
highest rate whose p99 stays under 20 ms; one static-file request per connection with wrk.
Writes bench/results/results.json and results.md and prints the tables. Verdicts on the
targets are printed only when the floor's own spread shows a quiet enough machine. Every run
is bounded in frames and time. Usage: bench.py <build dir> [<results dir>]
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
# Client counts at which our server also runs the path captions take: frames with an overlay
# id, half the clients on the overlay's topic and half on the tab-wide one.
OVERLAY_PATH_COUNTS = [16, 127]
LATENCY_RATE = 200
LATENCY_FRAMES = int(os.environ.get("BENCH_LATENCY_FRAMES", "2000"))
REPEATS = int(os.environ.get("BENCH_REPEATS", "3"))
# Frames sent first in every run and left out of the latencies: the first frame through a fresh
# connection meets cold caches and code paths in every server.
WARM_UP_FRAMES = 10
STEP_SECONDS = float(os.environ.get("BENCH_STEP_SECONDS", "0.5"))
THROUGHPUT_COUNTS = [1, 16, 127]
WRK_SECONDS = int(os.environ.get("BENCH_WRK_SECONDS", "5"))
SUSTAINED_P99_MS = 20
RATE_LADDER = [round(100 * 2 ** (i / 2)) for i in range(21)]  # 100 ... 102400
# Publishing while the setup page is loaded over and over: a registry of this many topics
# (256-byte ids), this many concurrent page loads.
PAGE_TOPICS = 1000
PAGE_LOADERS = 4
PAGE_CLIENTS = 16
PUBLISH_GOAL_MS = 5
# Verdicts are printed only while the floor's p99, over all its cells, stays within this factor.
FLOOR_SPREAD_LIMIT = 2.0
SERVERS = ["ours", "ws", "beast"]
PEERS = ["ws", "beast"]
NAMES = {"ours": "ours", "ws": "npm ws", "beast": "Boost.Beast", "floor": "floor", "ours_overlay": "ours, overlay path"}
BUFFERING = {
    "ours": "drops a client whose queue of 32 frames is full (it reconnects for a replay)",
    "ws": "never drops: frames wait in each socket's user-space write buffer, unbounded",
    "beast": "never drops: frames wait in each connection thread's queue, unbounded",
}
TAB_TARGET = "/ws?tab=bench"
OVERLAY_TARGETS = "/ws?tab=bench,/ws?tab=bench&overlay=o1"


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
        self.started = time.monotonic()
        self.probes = {}

    def elapsed(self):
        return time.monotonic() - self.started

    def start_server(self, name):
        server = Process(pinned(self.commands[name], SERVER_CPUS))
        port = int(server.read_line(10, "ready ").split()[1])
        return server, port

    def run_feed(self, name, clients, rate, timed_frames, overlay=False, topics=0, page_loads=0):
        """One cell: a fresh server, `clients` feeds, `timed_frames` frames at `rate` after the warm-up.
        With `topics`, that many registered topics; with `page_loads`, wrk loads the setup page that
        many at a time while the frames go out."""
        frames = timed_frames + WARM_UP_FRAMES
        server, port = self.start_server(name)
        client = None
        pages = None
        try:
            if topics:
                server.send(f"topics {topics}")
                server.read_line(60, "topics ")
            idle_rss = rss_kib(server.pid)
            target = OVERLAY_TARGETS if overlay else TAB_TARGET
            client = Process(pinned([self.client, "feed", str(port), target, str(clients), str(frames),
                                     str(self.threads)], CLIENT_CPUS))
            client.read_line(30, "connected")
            connected_rss = rss_kib(server.pid)
            nominal = frames / rate
            if page_loads:
                pages = subprocess.Popen(
                    pinned(["wrk", "-t2", f"-c{page_loads}", f"-d{int(nominal) + 1}s", "-H", "Connection: close",
                            f"http://127.0.0.1:{port}/"], CLIENT_CPUS),
                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
                time.sleep(0.5)
            cpu_before = cpu_ns(server.pid)
            started = time.monotonic()
            client.send(f"go {int((nominal + 3) * 1000)} {WARM_UP_FRAMES}")
            server.send(f"run {rate} {frames} {FRAME_BYTES}" + (" overlay" if overlay else ""))
            done = server.read_line(nominal + 30, "done ").split()
            publish = server.read_line(10, "publish ").split() if name == "ours" else None
            result = json.loads(client.read_line(nominal + 10, "{"))
            wall = time.monotonic() - started
            cpu = cpu_ns(server.pid) - cpu_before
            rss = max(connected_rss, rss_kib(server.pid))
            result.update(
                server=name,
                rate=rate,
                publish_seconds=int(done[2]) / 1e9,
                nominal_seconds=nominal,
                cpu_percent=100 * cpu / 1e9 / wall,
                cpu_us_per_frame=cpu / 1e3 / max(1, result["received"]),
                idle_rss_kib=idle_rss,
                connected_rss_kib=rss,
                rss_per_client_kib=(rss - idle_rss) / clients,
                dropped=result["expected"] - result["received"],
            )
            if publish:
                result.update(publish_p50_ns=int(publish[1]), publish_p99_ns=int(publish[2]),
                              publish_max_ns=int(publish[3]))
            if pages:
                output = pages.communicate(timeout=nominal + 30)[0]
                found = re.search(r"Requests/sec:\s+([\d.]+)", output)
                result["pages_per_second"] = float(found.group(1)) if found else 0.0
            return result
        finally:
            if pages and pages.poll() is None:
                pages.kill()
                pages.wait()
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

    # ---- sustained rates ----

    @staticmethod
    def kept_schedule(result):
        return result["publish_seconds"] <= 1.15 * result["nominal_seconds"] + 0.02

    @classmethod
    def complete(cls, result):
        """Every client got every frame, in order."""
        return (result["dropped"] == 0 and result["closed_clients"] == 0 and result["out_of_order"] == 0
                and cls.kept_schedule(result))

    @classmethod
    def timely(cls, result):
        """The p99 over every frame sent, a frame that never arrived counting as late, under the bound."""
        return (cls.kept_schedule(result) and result["p99_all_ns"] >= 0
                and result["p99_all_ns"] <= SUSTAINED_P99_MS * 1e6)

    def passes(self, name, clients, index, criterion):
        """A rate passes when one of at most two runs meets the criterion: a failure is confirmed once."""
        runs = self.probes.setdefault((name, clients, index), [])
        for attempt in range(2):
            if attempt < len(runs):
                result = runs[attempt]
            else:
                rate = RATE_LADDER[index]
                result = self.run_feed(name, clients, rate, max(200, int(rate * STEP_SECONDS)))
                runs.append(result)
            if criterion(result):
                return True, result
        return False, runs[-1]

    def search(self, name, clients, criterion, label):
        low, high, passed, failed = -1, len(RATE_LADDER), None, None
        while high - low > 1:
            middle = (low + high) // 2
            ok, result = self.passes(name, clients, middle, criterion)
            log(f"  [{self.elapsed():4.0f} s] {clients:3d} clients {NAMES[name]:12s} {label:9s} "
                f"{RATE_LADDER[middle]:6d}/s: {'yes' if ok else 'no'} (p99 {result['p99_all_ns'] / 1e6:.2f} ms, "
                f"dropped {result['dropped']})")
            if ok:
                low, passed = middle, result
            else:
                high, failed = middle, result
        return {
            "rate": RATE_LADDER[low] if low >= 0 else 0,
            "ladder_top_reached": low == len(RATE_LADDER) - 1,
            "at_rate": passed,
            "first_failing": failed,
        }

    def sustained(self, clients):
        return {name: {"complete": self.search(name, clients, self.complete, "zero-drop"),
                       "timely": self.search(name, clients, self.timely, "p99<20ms")}
                for name in SERVERS}

    # ---- static files ----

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
        log(f"latency at {LATENCY_RATE} frames/s, {LATENCY_FRAMES} timed frames a cell: {REPEATS} repeats, "
            "the servers and the floor interleaved")
        runs = {clients: {name: [] for name in contenders_at(clients)} for clients in CLIENT_COUNTS}
        for repeat in range(REPEATS):
            for clients in CLIENT_COUNTS:
                contenders = contenders_at(clients)
                shift = repeat % len(contenders)
                for name in contenders[shift:] + contenders[:shift]:
                    if name == "floor":
                        result = self.run_floor()
                    else:
                        server = "ours" if name == "ours_overlay" else name
                        result = self.run_feed(server, clients, LATENCY_RATE, LATENCY_FRAMES,
                                               overlay=name == "ours_overlay")
                    runs[clients][name].append(result)
                    log(f"  [{self.elapsed():4.0f} s] repeat {repeat + 1}, {clients:3d} clients, {NAMES[name]:18s} "
                        f"p50 {result['p50_ns'] / 1e3:7.0f} µs, p99 {result['p99_ns'] / 1e3:7.0f} µs")
        results["latency"] = {str(clients): {name: summarize(cell) for name, cell in by_name.items()}
                              for clients, by_name in runs.items()}
        every_floor = [run for by_name in runs.values() for run in by_name["floor"]]
        results["floor"] = floor_summary(every_floor)

        log(f"publishing while {PAGE_LOADERS} setup-page loads run at once ({PAGE_TOPICS} topics)")
        results["publish_under_page_loads"] = self.run_feed(
            "ours", PAGE_CLIENTS, LATENCY_RATE, LATENCY_FRAMES, topics=PAGE_TOPICS, page_loads=PAGE_LOADERS)

        log("sustained rates")
        results["sustained"] = {str(clients): self.sustained(clients) for clients in THROUGHPUT_COUNTS}

        log(f"static file, one request per connection: wrk {WRK_SECONDS} s each")
        results["static_file"] = {"target": self.static_target, **{name: self.run_wrk(name) for name in SERVERS}}
        results["targets"] = targets(results)
        results["verdicts_printed"] = results["floor"]["p99_spread"] <= FLOOR_SPREAD_LIMIT
        return results

    def settings(self):
        return {
            "machine": {"cpus": os.cpu_count(), "kernel": platform.release(), "processor": platform.processor(),
                        "load_average_at_start": os.getloadavg()},
            "server_cpus": SERVER_CPUS, "client_cpus": CLIENT_CPUS, "client_threads": self.threads,
            "frame_bytes": FRAME_BYTES, "latency_rate": LATENCY_RATE, "latency_frames": LATENCY_FRAMES,
            "warm_up_frames": WARM_UP_FRAMES, "repeats": REPEATS, "step_seconds": STEP_SECONDS,
            "sustained_p99_ms": SUSTAINED_P99_MS, "rate_ladder": RATE_LADDER, "page_topics": PAGE_TOPICS,
            "page_loaders": PAGE_LOADERS, "floor_spread_limit": FLOOR_SPREAD_LIMIT, "buffering": BUFFERING,
        }


def contenders_at(clients):
    return SERVERS + (["ours_overlay"] if clients in OVERLAY_PATH_COUNTS else []) + ["floor"]


SUMMARY_KEYS = ("p50_ns", "p99_ns", "max_ns", "cpu_percent", "cpu_us_per_frame", "idle_rss_kib", "connected_rss_kib",
                "rss_per_client_kib", "dropped", "publish_p50_ns", "publish_p99_ns", "publish_max_ns")


def summarize(runs):
    """Medians over the repeats, with the smallest and largest repeat of each latency."""
    keys = [key for key in SUMMARY_KEYS if key in runs[0]]
    summary = {key: statistics.median(run[key] for run in runs) for key in keys}
    for key in ("p50_ns", "p99_ns"):
        summary[key + "_range"] = [min(run[key] for run in runs), max(run[key] for run in runs)]
    summary["repeats"] = [{key: run[key] for key in keys} for run in runs]
    return summary


def floor_summary(cells):
    p99s = [cell["p99_ns"] for cell in cells]
    return {
        "cells": len(cells),
        "p50_ns": statistics.median(cell["p50_ns"] for cell in cells),
        "p99_ns": statistics.median(p99s),
        "p99_range": [min(p99s), max(p99s)],
        "p99_spread": max(p99s) / max(1, min(p99s)),
    }


def ratio(a, b):
    return None if a is None or not b else a / b


def targets(results):
    found = []
    latency = results["latency"]
    floor = results["floor"]["p99_ns"]
    for clients in ("16", "127"):
        cell = latency[clients]
        best = min(cell[name]["p99_ns"] for name in PEERS)
        found.append({"target": f"p99 latency at {clients} clients below both peers'", "unit": "ns",
                      "ours": cell["ours"]["p99_ns"], "bound": best, "met": cell["ours"]["p99_ns"] < best})
    ours16 = latency["16"]["ours"]["p99_ns"]
    found.append({"target": "p99 latency at 16 clients within 3 x the run's floor", "unit": "ns", "ours": ours16,
                  "bound": 3 * floor, "met": ours16 <= 3 * floor})
    for clients in ("1", "16"):
        cell = results["sustained"][clients]
        ours, beast = cell["ours"]["timely"]["rate"], cell["beast"]["timely"]["rate"]
        found.append({"target": f"p99-under-{SUSTAINED_P99_MS}-ms rate at {clients} client{'s' if clients != '1' else ''} "
                                "at least the Boost.Beast peer's", "unit": "frames/s", "ours": ours, "bound": beast,
                      "met": ours >= beast})
    publish = results["publish_under_page_loads"]["publish_p99_ns"]
    found.append({"target": f"publish_frame p99 under concurrent setup-page loads below {PUBLISH_GOAL_MS} ms",
                  "unit": "ns", "ours": publish, "bound": PUBLISH_GOAL_MS * 1e6, "met": publish < PUBLISH_GOAL_MS * 1e6})
    marginal = marginal_rss_kib(latency, "ours")
    found.append({"target": "RSS each further client adds at most 256 KiB (16 to 127 clients)", "unit": "KiB",
                  "ours": marginal, "bound": 256, "met": marginal <= 256})
    return found


def marginal_rss_kib(latency, name):
    """What each further client adds, between 16 and 127 connected clients; one-time costs of
    the first connections (thread arenas, the first pages of a new heap) are left out."""
    few, many = latency["16"][name]["connected_rss_kib"], latency["127"][name]["connected_rss_kib"]
    return (many - few) / (127 - 16)


def us(value):
    return "-" if value is None else f"{value / 1e3:.0f}"


def fmt_ratio(value):
    return "-" if value is None else f"{value:.2f}"


def with_range(cell, key):
    low, high = cell[key + "_range"]
    return f"{us(cell[key])} ({us(low)}–{us(high)})"


def markdown(results):
    s = results["settings"]
    floor = results["floor"]
    lines = [
        "# Overlay server benchmark",
        "",
        f"{s['machine']['cpus']} CPUs, Linux {s['machine']['kernel']}, load average "
        f"{s['machine']['load_average_at_start'][0]:.1f} at the start; servers pinned to CPUs {s['server_cpus']}, "
        f"load client ({s['client_threads']} epoll threads) to {s['client_cpus']}. {s['frame_bytes']}-byte "
        f"\"translation\" frames. Latency cells: {s['latency_frames']} timed frames at {s['latency_rate']} frames/s "
        f"after {s['warm_up_frames']} untimed ones, {s['repeats']} interleaved repeats; each figure is the median "
        f"over the repeats, (min–max) the smallest and largest repeat. Latencies in microseconds, from the "
        f"publisher's hand-over to the client's read, one figure per delivery. Took {s.get('seconds', 0)} s.",
        "",
        f"Floor: one raw loopback TCP write-to-read of the same bytes, {floor['cells']} cells spread over the run; "
        f"the run's floor is their median: p50 {us(floor['p50_ns'])} µs, p99 {us(floor['p99_ns'])} µs "
        f"(cells {us(floor['p99_range'][0])}–{us(floor['p99_range'][1])} µs, a spread of "
        f"{floor['p99_spread']:.2f}×). Every \"÷ floor\" figure divides by that p99 or p50.",
        "",
    ]
    columns = SERVERS + ["ours_overlay"]
    for clients in CLIENT_COUNTS:
        cell = results["latency"][str(clients)]
        present = [name for name in columns if name in cell]
        lines += [f"## {clients} client{'s' if clients > 1 else ''} at {s['latency_rate']} frames/s", "",
                  "| figure | " + " | ".join(NAMES[n] for n in present) + " | ours ÷ best peer | ours ÷ floor |",
                  "|---|" + "---:|" * (len(present) + 2)]
        for label, key in (("p50 latency (µs)", "p50_ns"), ("p99 latency (µs)", "p99_ns")):
            best = min(cell[n][key] for n in PEERS)
            floor_value = floor[key]
            lines.append(f"| {label} | " + " | ".join(with_range(cell[n], key) for n in present) +
                         f" | {fmt_ratio(ratio(cell['ours'][key], best))} | "
                         f"{fmt_ratio(ratio(cell['ours'][key], floor_value))} |")
        for label, key, digits in (("max latency (µs)", "max_ns", None),
                                   ("server CPU (% of one CPU)", "cpu_percent", 1),
                                   ("server CPU per delivered frame (µs)", "cpu_us_per_frame", 1),
                                   ("server RSS per connected client (KiB)", "rss_per_client_kib", 1),
                                   ("frames dropped", "dropped", 0)):
            shown = [us(cell[n][key]) if digits is None else f"{cell[n][key]:.{digits}f}" for n in present]
            lines.append(f"| {label} | " + " | ".join(shown) + " | - | - |")
        if "publish_p99_ns" in cell["ours"]:
            lines.append("| publish_frame p50 / p99 (µs) | " + " | ".join(
                f"{us(cell[n]['publish_p50_ns'])} / {us(cell[n]['publish_p99_ns'])}" if "publish_p99_ns" in cell[n]
                else "-" for n in present) + " | - | - |")
        lines.append("")

    page = results["publish_under_page_loads"]
    lines += ["## Publishing while the setup page is loaded", "",
              f"{s['page_topics']} registered topics with 256-byte ids, {s['page_loaders']} page loads at once "
              f"({page.get('pages_per_second', 0):.0f} pages/s), {PAGE_CLIENTS} feed clients, {s['latency_frames']} "
              f"frames at {s['latency_rate']} frames/s: publish_frame took p50 {us(page['publish_p50_ns'])} µs, p99 "
              f"{us(page['publish_p99_ns'])} µs, max {us(page['publish_max_ns'])} µs (at 16 clients without page loads: "
              f"p99 {us(results['latency']['16']['ours'].get('publish_p99_ns'))} µs). Feed p99 meanwhile "
              f"{us(page['p99_ns'])} µs.", ""]

    lines += ["## Sustained rates (frames/s)", "",
              "Two figures, not one: zero-drop is the highest ladder rate at which every client received every "
              "frame in order (ours drops a client whose queue is full, by design; the peers never drop, so theirs "
              f"only ends where they fall behind the run's deadline); p99 < {SUSTAINED_P99_MS} ms is the highest rate "
              "whose p99 over every frame sent stays under the bound, a frame that never arrived counting as late. "
              "Both need the publisher to keep its schedule; a failing rate is tried once more. \"+\": the top of "
              "the ladder.", "",
              "| clients | figure | " + " | ".join(NAMES[n] for n in SERVERS) + " | ours ÷ Boost.Beast |",
              "|---:|---|" + "---:|" * (len(SERVERS) + 1)]
    for clients, cell in results["sustained"].items():
        for label, key in (("zero-drop", "complete"), (f"p99 < {SUSTAINED_P99_MS} ms", "timely")):
            rates = {n: cell[n][key]["rate"] for n in SERVERS}
            shown = [f"{rates[n]}{'+' if cell[n][key]['ladder_top_reached'] else ''}" for n in SERVERS]
            lines.append(f"| {clients} | {label} | " + " | ".join(shown) +
                         f" | {fmt_ratio(ratio(rates['ours'], rates['beast'])) if key == 'timely' else '-'} |")
    lines.append("")

    lines += ["## Memory per client (KiB)", "",
              "| clients | " + " | ".join(NAMES[n] for n in SERVERS) + " |", "|---:|" + "---:|" * len(SERVERS)]
    for clients in (1, 16, 127):
        cell = results["latency"][str(clients)]
        lines.append(f"| {clients}, as measured | " + " | ".join(f"{cell[n]['rss_per_client_kib']:.1f}" for n in SERVERS) + " |")
    lines.append("| each further client, 16 to 127 | " +
                 " | ".join(f"{marginal_rss_kib(results['latency'], n):.1f}" for n in SERVERS) + " |")
    lines.append("")

    static = results["static_file"]
    lines += [f"## One static-file request per connection (wrk -t2 -c16, `{static['target']}`)", "",
              "| figure | ours | npm ws | Boost.Beast | ours ÷ best peer |", "|---|---:|---:|---:|---:|"]
    for label, key in (("requests/s", "requests_per_second"), ("p50 latency (µs)", "p50_us"),
                       ("p99 latency (µs)", "p99_us")):
        values = {name: static[name][key] for name in SERVERS}
        peers = [v for n, v in values.items() if n in PEERS and v]
        best = (max if key == "requests_per_second" else min)(peers) if peers else None
        lines.append(f"| {label} | " + " | ".join("-" if values[n] is None else f"{values[n]:.0f}" for n in SERVERS) +
                     f" | {fmt_ratio(ratio(values['ours'], best))} |")
    lines += ["", "## Where a slow client's frames go", ""]
    lines += [f"- {NAMES[name]}: {text}" for name, text in BUFFERING.items()]
    lines += ["", "## Targets", ""]
    if not results["verdicts_printed"]:
        lines += [f"No verdicts: the floor's own p99 spread over this run is {floor['p99_spread']:.2f}×, over the "
                  f"{FLOOR_SPREAD_LIMIT:.0f}× limit, so the machine was too busy for the figures to decide anything. "
                  "The figures against each target, for the record:", ""]
    for target in results["targets"]:
        shown = (lambda v: f"{v / 1e3:.0f} µs") if target["unit"] == "ns" else (lambda v: f"{v:.1f} {target['unit']}")
        verdict = ("met" if target["met"] else "MISSED") if results["verdicts_printed"] else "no verdict"
        lines.append(f"- {verdict}: {target['target']} (ours {shown(target['ours'])}, bound {shown(target['bound'])})")
    return "\n".join(lines) + "\n"


def main():
    build_dir = sys.argv[1] if len(sys.argv) > 1 else "build"
    out = Path(sys.argv[2]) if len(sys.argv) > 2 else ROOT / "bench/results"
    bench = Bench(build_dir)
    results = bench.run()
    results["settings"]["seconds"] = round(bench.elapsed())
    out.mkdir(parents=True, exist_ok=True)
    (out / "results.json").write_text(json.dumps(results, indent=2) + "\n")
    table = markdown(results)
    (out / "results.md").write_text(table)
    print(table)
    log(f"written to {out}; the benchmark took {results['settings']['seconds']} s")


if __name__ == "__main__":
    main()
