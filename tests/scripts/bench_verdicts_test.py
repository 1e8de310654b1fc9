"""The benchmark's verdicts on its ratio targets, and the committed report against its data.
Usage: bench_verdicts_test.py <repository>"""

import json
import sys
import unittest
from pathlib import Path

REPOSITORY = Path(sys.argv.pop(1) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2])
sys.path.insert(0, str(REPOSITORY / "bench"))

import bench  # noqa: E402


def interval(ratio, low, high):
    return {"ratio": ratio, "low": low, "high": high}


class RatioVerdicts(unittest.TestCase):
    def test_a_target_is_met_only_when_each_figure_meets_its_bound(self):
        cases = [
            ("every figure at the bound", [interval(1.00, 0.90, 1.12), interval(0.97, 0.90, 1.00)], "met"),
            ("a figure above the bound, its interval reaching it", [interval(1.07, 0.98, 1.19), interval(0.89, 0.83, 1.46)],
             "within noise"),
            ("a figure above the bound, its interval's low end at it", [interval(1.42, 1.00, 1.85)], "within noise"),
            ("a figure above the bound without an interval", [interval(1.01, None, None)], "MISSED"),
            ("the whole interval beyond", [interval(0.94, 0.83, 0.98), interval(1.29, 1.15, 1.56)], "MISSED"),
            ("one peer within noise, one beyond", [interval(1.07, 0.98, 1.19), interval(1.29, 1.15, 1.56)], "MISSED"),
            ("a peer missing", [interval(0.90, 0.80, 0.99), None], "MISSED"),
            ("a peer without a figure", [interval(0.90, 0.80, 0.99), interval(None, None, None)], "MISSED"),
            ("no peer", [], "MISSED"),
        ]
        for name, intervals, expected in cases:
            with self.subTest(name):
                self.assertEqual(bench.ratios_verdict(intervals, 1.0), expected)

    def test_the_report_counts_and_names_each_target_by_its_verdict(self):
        ratios = lambda ws, beast: {"ours/ws_bounded/p99": ws, "ours/beast_bounded/p99": beast}
        kib = {"private": 100, "pss": 100, "rss": 100, "anon": 100}
        contenders = {name: {"p99_ns": 3_000_000, "memory_per_client_kib": kib, "memory_kib": kib}
                      for name in ("ours", "floor", *bench.BOUNDED_PEERS)}
        cells = {
            "1": ratios(interval(1.29, 1.15, 1.56), interval(0.93, 0.87, 1.00)),
            "16": ratios(interval(0.94, 0.83, 0.98), interval(1.00, 0.90, 1.10)),
            "64": ratios(interval(1.42, 0.65, 1.85), interval(0.90, 0.47, 1.42)),
            "127": {"ours/ws_bounded/p99": interval(0.80, 0.70, 0.90)},
        }
        results = {"latency": {clients: {"contenders": contenders, "ratios": cell,
                                         "ours_over_floor_p99": interval(2.0, 1.5, 2.5)}
                               for clients, cell in cells.items()}}
        found = {target["target"]: target for target in bench.targets(results) if target["kind"] == "latency"}
        expected = {1: "MISSED", 16: "met", 64: "within noise", 127: "MISSED"}
        for clients, verdict in expected.items():
            target = found[f"p99 at {bench.plural(clients)}: not behind either bounded peer"]
            with self.subTest(clients=clients):
                self.assertEqual(bench.target_verdict(target), verdict)
                self.assertEqual(target["met"], verdict == "met")
        self.assertIn("÷ npm ws (32 frames) 1.42 [0.65–1.85]: above 1.00, its interval reaching it",
                      found["p99 at 64 clients: not behind either bounded peer"]["figures"])
        self.assertIn("÷ Boost.Beast (32 frames) no figure", found["p99 at 127 clients: not behind either bounded peer"]["figures"])


class CommittedReport(unittest.TestCase):
    def test_the_committed_report_is_what_the_code_prints_for_its_data(self):
        results_dir = REPOSITORY / "bench/results"
        results = json.loads((results_dir / "results.json").read_text())
        self.assertEqual(results["targets"], bench.targets(results))
        self.assertEqual((results_dir / "results.md").read_text(), bench.markdown(results))


if __name__ == "__main__":
    unittest.main()
