"""The overlay server's benchmark against its peers, on 127.0.0.1 only.

Runs: for each client count, paired rounds of latency segments at 200 frames/s (the loopback
floor, every server and, at some counts, our server on the overlay path, one segment each per
round in a rotating order); publishing under concurrent setup-page loads; a search, per server
and client count, for the highest zero-drop rate and the highest rate whose p99 stays under
20 ms; one static-file request per connection with wrk. Verdicts come from bootstrap intervals
over the rounds (paired.py). Writes bench/results/results.json and results.md and prints the
report. Every run is bounded in frames and time. Usage: bench.py <build dir> [<results dir>]
BENCH_ROUNDS sets the rounds per latency cell; BENCH_PARTS (a comma-separated subset of
latency, publish, sustained, static) runs only those parts, for short runs while iterating.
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

import paired

ROOT = Path(__file__).resolve().parent.parent
FRAME_BYTES = 300
CLIENT_COUNTS = [1, 16, 64, 127]
# Client counts at which our server also runs the path captions take: frames with an overlay
# id, half the clients on the overlay's topic and half on the tab-wide one.
OVERLAY_PATH_COUNTS = [16, 127]
LATENCY_RATE = 200
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "16"))
SEGMENT_FRAMES = 200
# Frames sent first in every segment and left out of the latencies: the first frames after a
# pause meet cold caches and sleeping threads in every server.
WARM_UP_FRAMES = 10
# Frames published to no client before a cell's idle memory is read: more than the backlog holds.
IDLE_FRAMES = 40
# A run refuses its latency verdicts when a contender lost its schedule in more of its segments.
LOST_SCHEDULE_LIMIT = 0.1
STEP_SECONDS = float(os.environ.get("BENCH_STEP_SECONDS", "0.5"))
THROUGHPUT_COUNTS = [1, 16, 127]
WRK_SECONDS = int(os.environ.get("BENCH_WRK_SECONDS", "5"))
SUSTAINED_P99_MS = 20
SUSTAINED_TRIES = 3
RATE_LADDER = [round(100 * 2 ** (i / 2)) for i in range(21)]  # 100 ... 102400
# Publishing while the setup page is loaded over and over: a registry of this many topics
# (256-byte ids), this many concurrent page loads.
PAGE_TOPICS = 1000
PAGE_LOADERS = 4
PAGE_CLIENTS = 16
PAGE_FRAMES = 2000
PUBLISH_GOAL_MS = 5
FIRST_CLIENT_GOAL_KIB = 512
FURTHER_CLIENT_GOAL_KIB = 64
PARTS = os.environ.get("BENCH_PARTS", "latency,publish,sustained,static").split(",")
SERVERS = ["ours", "ws_bounded", "beast_bounded", "ws", "beast"]
# Under ours' contract: at most 32 frames queued per client, cut off when a frame finds it full.
BOUNDED_PEERS = ["ws_bounded", "beast_bounded"]
# As their libraries' users would write them: every frame waits, without a bound.
UNBOUNDED_PEERS = ["ws", "beast"]
PEERS = BOUNDED_PEERS + UNBOUNDED_PEERS
NAMES = {"ours": "ours", "ws": "npm ws (unbounded)", "beast": "Boost.Beast (unbounded)", "ws_bounded": "npm ws (32 frames)",
         "beast_bounded": "Boost.Beast (32 frames)", "floor": "floor", "ours_overlay": "ours (overlay path)"}
BUFFERING = {
    "ours": "cuts a client whose queue of 32 frames is full (it reconnects for a replay)",
    "ws_bounded": "writes each frame into the socket from the publishing call itself and cuts a client when 32 "
                  "frames wait in its socket's user-space write buffer, which fills only once the kernel's send "
                  "buffer is full",
    "beast_bounded": "cuts a client when 32 frames wait in its connection thread's queue",
    "ws": "never cuts: frames wait in each socket's user-space write buffer, unbounded",
    "beast": "never cuts: frames wait in each connection thread's queue, unbounded",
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


# /proc/<pid>/smaps_rollup fields read, by the name each figure goes under.
MEMORY_FIELDS = {"private": "Private_Dirty", "pss": "Pss", "rss": "Rss", "anon": "Anonymous"}


def memory_kib(pid):
    """The process's memory by kind: private (its private dirty pages, anonymous memory among
    them: what no other process shares), proportional set size, resident, anonymous. Pages of
    shared libraries are private only once written to; merely touched, they are not."""
    found = {}
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines()[1:]:
        key, _, value = line.partition(":")
        found[key.strip()] = int(value.split()[0])
    return {name: found.get(field, 0) for name, field in MEMORY_FIELDS.items()}


def cpu_ns(pid):
    total = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            total += int((task / "schedstat").read_text().split()[0])
        except (OSError, ValueError):
            pass
    return total


class Feeds:
    """One server with its clients connected, for one latency cell's rounds."""

    def __init__(self, bench, name, clients):
        self.name = name
        self.server_name = "ours" if name == "ours_overlay" else name
        self.clients = clients
        self.server, port = bench.start_server(self.server_name)
        self.client = None
        try:
            # Frames go out before any client connects, as the application's feed runs before a
            # browser source opens: the topic's backlog and the publishing path's first pages are
            # then part of the idle figure, not of the first client's.
            self.server.send(f"run 1000 {IDLE_FRAMES} {FRAME_BYTES}" + (" overlay" if name == "ours_overlay" else ""))
            self.server.read_line(10, "done ")
            if self.server_name == "ours":
                self.server.read_line(10, "publish ")
            self.idle = memory_kib(self.server.pid)
            target = OVERLAY_TARGETS if name == "ours_overlay" else TAB_TARGET
            self.client = Process(pinned([bench.client, "feed", str(port), target, str(clients),
                                          str(SEGMENT_FRAMES + WARM_UP_FRAMES), str(bench.threads)], CLIENT_CPUS))
            self.client.read_line(30, "connected")
            self.connected = memory_kib(self.server.pid)
        except BaseException:
            self.stop()
            raise

    def segment(self):
        frames = SEGMENT_FRAMES + WARM_UP_FRAMES
        nominal = frames / LATENCY_RATE
        cpu_before = cpu_ns(self.server.pid)
        started = time.monotonic()
        self.client.send(f"go {int((nominal + 3) * 1000)} {WARM_UP_FRAMES}")
        self.client.read_line(30, "started")
        self.server.send(f"run {LATENCY_RATE} {frames} {FRAME_BYTES}" + (" overlay" if self.name == "ours_overlay" else ""))
        done = self.server.read_line(nominal + 30, "done ").split()
        publish = self.server.read_line(10, "publish ").split() if self.server_name == "ours" else None
        result = json.loads(self.client.read_line(nominal + 10, "{"))
        result.update(wall_seconds=time.monotonic() - started, cpu_ns=cpu_ns(self.server.pid) - cpu_before,
                      publish_seconds=int(done[2]) / 1e9, nominal_seconds=nominal)
        if publish:
            result.update(publish_p50_ns=int(publish[1]), publish_p99_ns=int(publish[2]))
        self.connected = {key: max(value, memory_kib(self.server.pid)[key]) for key, value in self.connected.items()}
        return result

    def memory_per_client(self):
        return {key: (self.connected[key] - self.idle[key]) / self.clients for key in self.idle}

    def stop(self):
        if self.client:
            self.client.proc.kill()
            self.client.proc.wait()
        self.server.stop()


class Bench:
    def __init__(self, build_dir):
        self.build = Path(build_dir).resolve()
        assets = sorted((ROOT / "source/overlay/dist/assets").glob("index-*.js"))
        self.static_file = assets[0] if assets else None
        self.static_target = f"/assets/{self.static_file.name}" if self.static_file else "/assets/none.js"
        static = [self.static_target, str(self.static_file)] if self.static_file else []
        node_modules = str(ROOT / "source/overlay/node_modules") + "/"
        ws = ["node", str(ROOT / "bench/ws_server.mjs"), node_modules]
        beast = [str(self.build / "bench/bench_beast_server")]
        self.commands = {
            "ours": [str(self.build / "bench/bench_overlay_server")],
            "ws": ws + static,
            "ws_bounded": ws + ["--bounded"] + static,
            "beast": beast + static,
            "beast_bounded": beast + ["--bounded"] + static,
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

    # ---- latency in paired rounds ----

    def floor_segment(self):
        frames = SEGMENT_FRAMES + WARM_UP_FRAMES
        writer = SERVER_CPUS[0] if SERVER_CPUS else -1
        reader = CLIENT_CPUS[0] if CLIENT_CPUS else -1
        started = time.monotonic()
        floor = Process([self.client, "floor", str(frames), str(LATENCY_RATE), str(FRAME_BYTES), str(writer),
                         str(reader), str(WARM_UP_FRAMES)])
        try:
            done = floor.read_line(frames / LATENCY_RATE + 10, "done ").split()
            result = json.loads(floor.read_line(10, "{"))
        finally:
            floor.proc.wait()
        result.update(wall_seconds=time.monotonic() - started, publish_seconds=int(done[2]) / 1e9,
                      nominal_seconds=frames / LATENCY_RATE)
        return result

    def latency_cell(self, clients):
        names = contenders_at(clients)
        live = {}
        segments = {name: [] for name in names}
        try:
            for name in names:
                if name != "floor":
                    live[name] = Feeds(self, name, clients)
            for round_index in range(ROUNDS):
                shift = round_index % len(names)
                for name in names[shift:] + names[:shift]:
                    segments[name].append(self.floor_segment() if name == "floor" else live[name].segment())
                log(f"  [{self.elapsed():4.0f} s] {clients:3d} clients, round {round_index + 1}/{ROUNDS}: " + ", ".join(
                    f"{short(name)} {segments[name][-1]['p99_ns'] / 1e3:.0f}" for name in names) + " µs p99")
            memory = {name: feeds.memory_per_client() for name, feeds in live.items()}
            absolute = {name: feeds.connected for name, feeds in live.items()}
        finally:
            for feeds in live.values():
                feeds.stop()
        return summarize_cell(names, segments, memory, absolute)

    # ---- one long run on a fresh server ----

    def run_feed(self, name, clients, rate, timed_frames, topics=0, page_loads=0):
        """A fresh server, `clients` feeds, `timed_frames` frames at `rate` after the warm-up.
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
            client = Process(pinned([self.client, "feed", str(port), TAB_TARGET, str(clients), str(frames),
                                     str(self.threads)], CLIENT_CPUS))
            client.read_line(30, "connected")
            nominal = frames / rate
            if page_loads:
                pages = subprocess.Popen(
                    pinned(["wrk", "-t2", f"-c{page_loads}", f"-d{int(nominal) + 1}s", "-H", "Connection: close",
                            f"http://127.0.0.1:{port}/"], CLIENT_CPUS),
                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
                time.sleep(0.5)
            client.send(f"go {int((nominal + 3) * 1000)} {WARM_UP_FRAMES}")
            client.read_line(30, "started")
            server.send(f"run {rate} {frames} {FRAME_BYTES}")
            done = server.read_line(nominal + 30, "done ").split()
            publish = server.read_line(10, "publish ").split() if name == "ours" else None
            result = json.loads(client.read_line(nominal + 10, "{"))
            del result["histogram"]
            result.update(server=name, rate=rate, publish_seconds=int(done[2]) / 1e9, nominal_seconds=nominal,
                          dropped=result["expected"] - result["received"])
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

    # ---- sustained rates ----

    @classmethod
    def complete(cls, result):
        """Every client got every frame, in order."""
        return (result["dropped"] == 0 and result["closed_clients"] == 0 and result["out_of_order"] == 0
                and kept_schedule(result))

    @classmethod
    def timely(cls, result):
        """The p99 over every frame sent, a frame that never arrived counting as late, under the bound."""
        return (kept_schedule(result) and result["p99_all_ns"] >= 0
                and result["p99_all_ns"] <= SUSTAINED_P99_MS * 1e6)

    def passes(self, name, clients, index, criterion):
        """A rate passes when one of at most SUSTAINED_TRIES runs meets the criterion: a failure is
        tried again, as a burst of load on the machine can fail any single run."""
        runs = self.probes.setdefault((name, clients, index), [])
        for attempt in range(SUSTAINED_TRIES):
            if attempt < len(runs):
                result = runs[attempt]
            else:
                rate = RATE_LADDER[index]
                result = self.run_feed(name, clients, rate, max(200, int(rate * STEP_SECONDS)))
                runs.append(result)
            if criterion(result):
                return True, result
        return False, runs[-1]

    def searches(self, clients, criterion, label):
        """A bisection of the ladder per server, all of them in step: each step probes every
        unfinished server's next rate, one after the other in a rotating order, so that the
        servers meet the same load on the machine."""
        state = {name: {"low": -1, "high": len(RATE_LADDER), "at_rate": None, "first_failing": None}
                 for name in SERVERS}
        for step in range(len(RATE_LADDER)):
            order = [name for name in SERVERS[step % len(SERVERS):] + SERVERS[:step % len(SERVERS)]
                     if state[name]["high"] - state[name]["low"] > 1]
            if not order:
                break
            for name in order:
                search = state[name]
                middle = (search["low"] + search["high"]) // 2
                ok, result = self.passes(name, clients, middle, criterion)
                log(f"  [{self.elapsed():4.0f} s] {clients:3d} clients {NAMES[name]:24s} {label:9s} "
                    f"{RATE_LADDER[middle]:6d}/s: {'yes' if ok else 'no'} (p99 {result['p99_all_ns'] / 1e6:.2f} ms, "
                    f"dropped {result['dropped']})")
                if ok:
                    search["low"], search["at_rate"] = middle, result
                else:
                    search["high"], search["first_failing"] = middle, result
        return {name: {"rate": RATE_LADDER[search["low"]] if search["low"] >= 0 else 0,
                       "ladder_top_reached": search["low"] == len(RATE_LADDER) - 1,
                       "at_rate": search["at_rate"], "first_failing": search["first_failing"]}
                for name, search in state.items()}

    def sustained(self, clients):
        complete = self.searches(clients, self.complete, "zero-drop")
        timely = self.searches(clients, self.timely, "p99<20ms")
        return {name: {"complete": complete[name], "timely": timely[name]} for name in SERVERS}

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
        if "latency" in PARTS:
            log(f"latency at {LATENCY_RATE} frames/s: {ROUNDS} paired rounds a cell, {SEGMENT_FRAMES} timed frames "
                "a segment")
            results["latency"] = {str(clients): self.latency_cell(clients) for clients in CLIENT_COUNTS}
        if "publish" in PARTS:
            log(f"publishing while {PAGE_LOADERS} setup-page loads run at once ({PAGE_TOPICS} topics)")
            results["publish_under_page_loads"] = self.run_feed(
                "ours", PAGE_CLIENTS, LATENCY_RATE, PAGE_FRAMES, topics=PAGE_TOPICS, page_loads=PAGE_LOADERS)
        if "sustained" in PARTS:
            log("sustained rates")
            results["sustained"] = {str(clients): self.sustained(clients) for clients in THROUGHPUT_COUNTS}
        if "static" in PARTS:
            log(f"static file, one request per connection: wrk {WRK_SECONDS} s each")
            results["static_file"] = {"target": self.static_target,
                                      **{name: self.run_wrk(name) for name in ("ours", "ws", "beast")}}
        results["refusal"] = refusal(results)
        results["targets"] = targets(results)
        return results

    def settings(self):
        return {
            "machine": {"cpus": os.cpu_count(), "kernel": platform.release(), "processor": platform.processor(),
                        "load_average_at_start": os.getloadavg()},
            "server_cpus": SERVER_CPUS, "client_cpus": CLIENT_CPUS, "client_threads": self.threads,
            "frame_bytes": FRAME_BYTES, "latency_rate": LATENCY_RATE, "rounds": ROUNDS,
            "segment_frames": SEGMENT_FRAMES, "warm_up_frames": WARM_UP_FRAMES, "resamples": paired.RESAMPLES,
            "confidence": paired.CONFIDENCE, "lost_schedule_limit": LOST_SCHEDULE_LIMIT,
            "step_seconds": STEP_SECONDS, "sustained_p99_ms": SUSTAINED_P99_MS, "sustained_tries": SUSTAINED_TRIES,
            "rate_ladder": RATE_LADDER,
            "page_topics": PAGE_TOPICS, "page_loaders": PAGE_LOADERS, "buffering": BUFFERING, "parts": PARTS,
        }


def contenders_at(clients):
    return (["floor", "ours"] + (["ours_overlay"] if clients in OVERLAY_PATH_COUNTS else []) + BOUNDED_PEERS
            + UNBOUNDED_PEERS)


def short(name):
    return {"floor": "floor", "ours": "ours", "ours_overlay": "overlay", "ws": "ws", "beast": "beast",
            "ws_bounded": "ws32", "beast_bounded": "beast32"}[name]


def kept_schedule(result):
    """The publisher handed its last frame over no later than 15 % (and 20 ms) after its slot."""
    return result["publish_seconds"] <= 1.15 * result["nominal_seconds"] + 0.02


def summarize_cell(names, segments, memory, absolute):
    """Pooled figures per contender, and ours' ratios to every other with their intervals."""
    pooled = {name: paired.Pooled([segment["histogram"] for segment in segments[name]]) for name in names}
    weights = paired.resampled_weights(ROUNDS)
    contenders = {}
    for name in names:
        runs = segments[name]
        figures = {
            "p50_ns": pooled[name].percentile(0.5),
            "p99_ns": pooled[name].percentile(0.99),
            "max_ns": max(run["max_ns"] for run in runs),
            "timed": sum(run["timed"] for run in runs),
            "dropped": sum(run["expected"] - run["received"] for run in runs),
            "clients_cut": sum(run["closed_clients"] for run in runs),
            "lost_schedule": sum(not kept_schedule(run) for run in runs),
            "segments": len(runs),
            "segment_p99_ns": [run["p99_ns"] for run in runs],
        }
        if name != "floor":
            wall = sum(run["wall_seconds"] for run in runs)
            cpu = sum(run["cpu_ns"] for run in runs)
            figures.update(cpu_percent=100 * cpu / 1e9 / wall, cpu_us_per_frame=cpu / 1e3 / max(1, sum(
                run["received"] for run in runs)), memory_per_client_kib=memory[name], memory_kib=absolute[name])
        if "publish_p99_ns" in runs[0]:
            figures.update(publish_p50_ns=statistics.median(run["publish_p50_ns"] for run in runs),
                           publish_p99_ns=statistics.median(run["publish_p99_ns"] for run in runs))
        contenders[name] = figures
    ratios = {}
    for subject in [n for n in ("ours", "ours_overlay") if n in names]:
        for other in [n for n in names if n not in ("ours", "ours_overlay")]:
            for key, fraction in (("p50", 0.5), ("p99", 0.99)):
                interval = paired.ratio_interval(pooled[subject], pooled[other], fraction, weights)
                interval["verdict"] = paired.verdict(interval)
                ratios[f"{subject}/{other}/{key}"] = interval
    interval = paired.ratio_interval(pooled["ours"], pooled["floor"], 0.99, weights)
    return {"contenders": contenders, "ratios": ratios, "ours_over_floor_p99": interval}


def refusal(results):
    """Why the latency verdicts are refused, or None."""
    for clients, cell in results.get("latency", {}).items():
        for name, figures in cell["contenders"].items():
            if figures["lost_schedule"] > LOST_SCHEDULE_LIMIT * figures["segments"]:
                return (f"at {clients} client{'s' if clients != '1' else ''}, {NAMES[name]}'s publisher fell behind "
                        f"its schedule in {figures['lost_schedule']} of its {figures['segments']} segments, more "
                        f"than a tenth")
    return None


def plural(clients):
    return f"{clients} client{'s' if str(clients) != '1' else ''}"


def latency_target(results, clients):
    """One target on ours' p99 ratios to the bounded peers at a client count: not behind either,
    each ratio at most 1.00 (ratios_verdict)."""
    cell = results["latency"][str(clients)]
    intervals = {peer: cell["ratios"].get(f"ours/{peer}/p99") for peer in BOUNDED_PEERS}
    verdict = ratios_verdict(intervals.values(), 1.0)
    figures = "; ".join(
        f"÷ {NAMES[peer]} " + (f"{fmt_interval(interval)}: " + BOUND_READING[bound_verdict(interval, 1.0)].format(
            bound="1.00") if interval else "no figure") for peer, interval in intervals.items())
    contenders = cell["contenders"]
    p99 = lambda name: us(contenders.get(name, {}).get("p99_ns"))
    figures += (f"; p99 ours {p99('ours')} µs, " + ", ".join(f"{NAMES[peer]} {p99(peer)} µs" for peer in BOUNDED_PEERS)
                + f", the floor in the same rounds {p99('floor')} µs")
    return {"target": f"p99 at {plural(clients)}: not behind either bounded peer", "met": verdict == "met",
            "verdict": verdict, "figures": figures, "kind": "latency"}


def bound_verdict(interval, bound):
    """A ratio against an upper bound: "met" when the figure itself is within it, "within noise"
    when only its interval reaches it, "MISSED" when the whole interval lies above it."""
    if interval is None or interval["ratio"] is None:
        return "MISSED"
    if interval["ratio"] <= bound:
        return "met"
    if interval["low"] is not None and interval["low"] <= bound:
        return "within noise"
    return "MISSED"


def ratios_verdict(intervals, bound):
    """One target on several ratios, each against the same upper bound: the worst of their
    verdicts, a ratio without a figure (a peer missing) counting as missed."""
    order = ["met", "within noise", "MISSED"]
    return max((bound_verdict(interval, bound) for interval in intervals), key=order.index, default="MISSED")


BOUND_READING = {"met": "at most {bound}", "within noise": "above {bound}, its interval reaching it",
                 "MISSED": "above {bound}, its whole interval too"}


def target_verdict(target):
    return target.get("verdict", "met" if target["met"] else "MISSED")


def targets(results):
    found = []
    if "latency" in results:
        for clients in (16, 64, 127):
            found.append(latency_target(results, clients))
        floor = results["latency"]["16"]["ours_over_floor_p99"]
        floor_verdict = bound_verdict(floor, 3.0)
        found.append({"target": "p99 at 16 clients within 3× the floor", "met": floor_verdict == "met",
                      "verdict": floor_verdict, "figures": f"ours ÷ floor {fmt_interval(floor)}: "
                      + BOUND_READING[floor_verdict].format(bound=3), "kind": "latency"})
        one = latency_target(results, 1)
        one["why"] = ("at one client each frame goes from the publishing call to the client's own push thread, "
                      "which the server must have and which waits for a CPU on a busy machine; the measurements "
                      "of the suspects are in bench/README.md")
        found.append(one)
    if "sustained" in results:
        for clients in THROUGHPUT_COUNTS:
            cell = results["sustained"][str(clients)]
            for key, label in (("complete", "zero-drop"), ("timely", f"p99 < {SUSTAINED_P99_MS} ms")):
                ours = cell["ours"][key]["rate"]
                bounds = {peer: cell[peer][key]["rate"] for peer in BOUNDED_PEERS}
                found.append({"target": f"{label} rate at {plural(clients)}: at least both bounded peers'",
                              "met": all(ours >= rate for rate in bounds.values()),
                              **({} if ours < bounds["beast_bounded"] else {"why": WS_WRITES_FROM_PUBLISHING}),
                              "figures": f"ours {fmt_rate(cell['ours'][key])}; " + "; ".join(
                                  f"{NAMES[peer]} {fmt_rate(cell[peer][key])}" for peer in BOUNDED_PEERS),
                              "kind": "sustained"})
    if "latency" in results:
        first = results["latency"]["1"]["contenders"]["ours"]["memory_per_client_kib"]
        found.append({"target": f"private memory of the first client at most {FIRST_CLIENT_GOAL_KIB} KiB",
                      "met": first["private"] <= FIRST_CLIENT_GOAL_KIB, "figures": memory_figures(first, ".0f"),
                      "kind": "memory"})
        further = further_client_kib(results["latency"], "ours")
        found.append({"target": f"private memory of each further client (16 to 127) at most {FURTHER_CLIENT_GOAL_KIB} KiB",
                      "met": further["private"] <= FURTHER_CLIENT_GOAL_KIB, "figures": memory_figures(further, ".1f"),
                      "kind": "memory"})
    if "publish_under_page_loads" in results:
        publish = results["publish_under_page_loads"]["publish_p99_ns"]
        found.append({"target": f"publish_frame p99 under concurrent setup-page loads below {PUBLISH_GOAL_MS} ms",
                      "met": publish < PUBLISH_GOAL_MS * 1e6, "figures": f"{us(publish)} µs", "kind": "publish"})
    return found


# Why ours can trail the bounded ws peer's sustained rate while matching the Beast one's.
WS_WRITES_FROM_PUBLISHING = ("the ws peer writes into the socket from the publishing call itself, so its frames "
                             "wait only once the kernel's send buffer is full; ours hands each frame to the "
                             "client's push thread, and 32 frames last 2.5 ms at 12,800/s")


def memory_figures(kib, form):
    return (f"private {kib['private']:{form}} KiB, of it anonymous {kib['anon']:{form}} KiB; proportional set "
            f"size {kib['pss']:{form}} KiB, resident {kib['rss']:{form}} KiB")


def further_client_kib(latency, name):
    """What each further client adds, between 16 and 127 connected clients; one-time costs of
    the first connections (thread arenas, the first pages of a new heap) are left out."""
    few, many = latency["16"]["contenders"][name]["memory_kib"], latency["127"]["contenders"][name]["memory_kib"]
    return {key: (many[key] - few[key]) / (127 - 16) for key in few}


def us(value):
    return "-" if value is None else f"{value / 1e3:.0f}"


def fmt_ratio(value):
    return "-" if value is None else f"{value:.2f}"


def fmt_interval(interval):
    if interval["low"] is None:
        return fmt_ratio(interval["ratio"])
    return f"{interval['ratio']:.2f} [{interval['low']:.2f}–{interval['high']:.2f}]"


def fmt_rate(search):
    return f"{search['rate']}{'+' if search['ladder_top_reached'] else ''}/s"


def markdown(results):
    s = results["settings"]
    lines = [
        "# Overlay server benchmark",
        "",
        f"{s['machine']['cpus']} CPUs, Linux {s['machine']['kernel']}, shared with other work: load average "
        f"{s['machine']['load_average_at_start'][0]:.1f} at the start and {s.get('load_average_at_end', [0])[0]:.1f} "
        f"at the end. Servers pinned to CPUs {s['server_cpus']}, the load client ({s['client_threads']} epoll threads) "
        f"to {s['client_cpus']}, but other processes run on every CPU. {s['frame_bytes']}-byte \"translation\" frames. "
        f"Took {s.get('seconds', 0)} s.",
        "",
        f"Latency cells: {s['rounds']} paired rounds. Each round runs one segment per contender, the order rotating "
        f"by one place each round: {s['warm_up_frames']} untimed frames, then {s['segment_frames']} timed ones at "
        f"{s['latency_rate']} frames/s, to servers whose clients stay connected through the cell. A contender's p50 "
        f"and p99 pool every timed delivery of its segments. A ratio's 95 % interval comes from a bootstrap over "
        f"rounds: {s['resamples']} times, as many rounds as were run are drawn with replacement, the same rounds for "
        "every contender, and the pooled figures' ratio is computed again; the interval is the middle 95 % of those "
        "ratios. \"ahead\": the whole interval lies below 1 (ours is faster); \"behind\": above 1; \"within noise\": "
        "it holds 1. Latencies in microseconds, from the publisher's hand-over to the client's read.",
        "",
    ]
    if results.get("refusal"):
        lines += [f"**Latency verdicts refused:** {results['refusal']}.", ""]
    lines += ["## Targets", ""]
    counts = {}
    for target in results["targets"]:
        verdict = target_verdict(target)
        if target["kind"] == "latency" and results.get("refusal"):
            verdict = "refused"
        counts[verdict] = counts.get(verdict, 0) + 1
        why = f". Why: {target['why']}" if verdict != "met" and "why" in target else ""
        lines.append(f"- {verdict}: {target['target']} ({target['figures']}){why}")
    lines += ["", f"{counts.get('met', 0)} of {len(results['targets'])} targets met; " + ", ".join(
        f"{verdict} {counts.get(verdict, 0)}" for verdict in ("within noise", "MISSED", "refused")) + ".", ""]

    for clients in CLIENT_COUNTS if "latency" in results else []:
        cell = results["latency"][str(clients)]
        contenders = cell["contenders"]
        lines += [f"## {plural(clients)} at {s['latency_rate']} frames/s", "",
                  "| contender | p50 | p99 | max | timed frames | clients cut | schedule lost | server CPU % "
                  "| CPU µs/frame |",
                  "|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
        for name, figures in contenders.items():
            cpu = (f"{figures['cpu_percent']:.1f} | {figures['cpu_us_per_frame']:.1f}" if "cpu_percent" in figures
                   else "- | -")
            lines.append(f"| {NAMES[name]} | {us(figures['p50_ns'])} | {us(figures['p99_ns'])} | {us(figures['max_ns'])} "
                         f"| {figures['timed']} | {figures['clients_cut']} | "
                         f"{figures['lost_schedule']}/{figures['segments']} | {cpu} |")
        lines += ["", "| ratio (95 % interval) | p50 | verdict | p99 | verdict |", "|---|---:|---|---:|---|"]
        for key, interval in cell["ratios"].items():
            subject, other, figure = key.split("/")
            if figure != "p50":
                continue
            p99 = cell["ratios"][f"{subject}/{other}/p99"]
            label = f"{NAMES[subject]} ÷ {NAMES[other]}" + (" (information)" if other in UNBOUNDED_PEERS else "")
            lines.append(f"| {label} | {fmt_interval(interval)} | {interval['verdict']} | {fmt_interval(p99)} | "
                         f"{p99['verdict']} |")
        if "publish_p99_ns" in contenders["ours"]:
            lines += ["", "publish_frame p50 / p99, median over segments: " + "; ".join(
                f"{NAMES[name]} {us(f['publish_p50_ns'])} / {us(f['publish_p99_ns'])} µs"
                for name, f in contenders.items() if "publish_p99_ns" in f) + "."]
        lines.append("")

    if "publish_under_page_loads" in results:
        page = results["publish_under_page_loads"]
        lines += ["## Publishing while the setup page is loaded", "",
                  f"{s['page_topics']} registered topics with 256-byte ids, {s['page_loaders']} page loads at once "
                  f"({page.get('pages_per_second', 0):.0f} pages/s), {PAGE_CLIENTS} feed clients, {PAGE_FRAMES} frames "
                  f"at {s['latency_rate']} frames/s on a fresh server: publish_frame took p50 {us(page['publish_p50_ns'])} "
                  f"µs, p99 {us(page['publish_p99_ns'])} µs, max {us(page['publish_max_ns'])} µs. Feed p99 meanwhile "
                  f"{us(page['p99_ns'])} µs.", ""]

    if "sustained" in results:
        lines += ["## Sustained rates (frames/s)", "",
                  "Two figures per server and client count, each from a bisection of a ladder of rates (each probe "
                  f"a fresh server, at least 200 frames or {s['step_seconds']} s; the servers' bisections go in step, "
                  "each step probing every server one after the other): zero-drop is the highest rate at "
                  f"which every client received every frame in order; p99 < {SUSTAINED_P99_MS} ms is the highest rate "
                  "whose p99 over every frame sent stays under the bound, a frame that never arrived (its client cut "
                  "off) counting as late. Both need the publisher to keep its schedule; a rate passes when one of "
                  f"{s['sustained_tries']} runs meets it. \"+\": the top of the ladder. The bounded peers work "
                  "under ours' contract (32 frames queued "
                  "per client, cut off when full) and are the like-for-like comparison; the unbounded ones never cut "
                  "a client and are information only.", "",
                  "| clients | figure | " + " | ".join(NAMES[n] for n in SERVERS) + " |",
                  "|---:|---|" + "---:|" * len(SERVERS)]
        for clients, cell in results["sustained"].items():
            for label, key in (("zero-drop", "complete"), (f"p99 < {SUSTAINED_P99_MS} ms", "timely")):
                lines.append(f"| {clients} | {label} | " + " | ".join(fmt_rate(cell[n][key])[:-2] for n in SERVERS) + " |")
        lines.append("")

    if "latency" in results:
        lines += ["## Memory per client (KiB)", "",
                  f"Memory the server gained once the clients connected (the most over the cell's rounds), "
                  f"divided by the clients, against the server after it had published {IDLE_FRAMES} frames to no "
                  "client, from /proc/<pid>/smaps_rollup. The figure is private memory (private dirty pages, "
                  "anonymous memory among them): what the clients cost that no other process shares. Beside it, "
                  "in brackets, the proportional set size and the resident memory; both also count pages of the "
                  "program and its shared libraries that the first connection merely touched.", "",
                  "| clients | " + " | ".join(NAMES[n] for n in SERVERS) + " |", "|---:|" + "---:|" * len(SERVERS)]
        cell = lambda kib: f"{kib['private']:.1f} ({kib['pss']:.1f}, {kib['rss']:.1f})"
        for clients in CLIENT_COUNTS:
            contenders = results["latency"][str(clients)]["contenders"]
            lines.append(f"| {clients} | " + " | ".join(
                cell(contenders[n]["memory_per_client_kib"]) for n in SERVERS) + " |")
        further = {n: further_client_kib(results["latency"], n) for n in SERVERS}
        lines.append("| each further client, 16 to 127 | " + " | ".join(cell(further[n]) for n in SERVERS) + " |")
        lines.append("")

    if "static_file" in results:
        static = results["static_file"]
        names = ("ours", "ws", "beast")
        lines += [f"## One static-file request per connection (wrk -t2 -c16, `{static['target']}`)", "",
                  "| figure | ours | npm ws | Boost.Beast |", "|---|---:|---:|---:|"]
        for label, key in (("requests/s", "requests_per_second"), ("p50 latency (µs)", "p50_us"),
                           ("p99 latency (µs)", "p99_us")):
            lines.append(f"| {label} | " + " | ".join(
                "-" if static[n][key] is None else f"{static[n][key]:.0f}" for n in names) + " |")
        lines.append("")
    lines += ["## Where a slow client's frames go", ""]
    lines += [f"- {NAMES[name]}: {text}" for name, text in BUFFERING.items()]
    return "\n".join(lines) + "\n"


def main():
    build_dir = sys.argv[1] if len(sys.argv) > 1 else "build"
    out = Path(sys.argv[2]) if len(sys.argv) > 2 else ROOT / "bench/results"
    bench = Bench(build_dir)
    results = bench.run()
    results["settings"]["seconds"] = round(bench.elapsed())
    results["settings"]["load_average_at_end"] = os.getloadavg()
    out.mkdir(parents=True, exist_ok=True)
    (out / "results.json").write_text(json.dumps(results, indent=2) + "\n")
    report = markdown(results)
    (out / "results.md").write_text(report)
    print(report)
    log(f"written to {out}; the benchmark took {results['settings']['seconds']} s")


if __name__ == "__main__":
    main()
