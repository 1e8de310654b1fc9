"""Pooled percentiles of paired rounds and their bootstrap intervals.

A cell's rounds each hold one segment per contender, taken side by side in time. A segment's
latencies come as a histogram: [value, count] pairs, ascending. A contender's figure is the
percentile of its segments pooled; a ratio's interval comes from resampling whole rounds with
replacement, the same rounds for every contender, and recomputing the pooled figures' ratio.
"""

import random

RESAMPLES = 2000
CONFIDENCE = 0.95


class Pooled:
    """One contender's segments over the rounds, ready to be pooled with any round weights."""

    def __init__(self, histograms):
        self.values = sorted({value for histogram in histograms for value, _ in histogram})
        self.cumulative = []
        self.totals = []
        for histogram in histograms:
            counts = dict(histogram)
            running, column = 0, []
            for value in self.values:
                running += counts.get(value, 0)
                column.append(running)
            self.cumulative.append(column)
            self.totals.append(running)

    def percentile(self, fraction, weights=None):
        """The value below which `fraction` of the pooled samples lie, each round counted
        `weights[round]` times (once each by default); None without samples."""
        weighted = [(w, column) for w, column in zip(weights or [1] * len(self.totals), self.cumulative) if w]
        total = sum(w * column[-1] for w, column in weighted if column)
        if total == 0:
            return None
        wanted = int(fraction * (total - 1)) + 1
        low, high = 0, len(self.values) - 1
        while low < high:
            middle = (low + high) // 2
            if sum(w * column[middle] for w, column in weighted) >= wanted:
                high = middle
            else:
                low = middle + 1
        return self.values[low]


def resampled_weights(rounds, resamples=RESAMPLES, seed=1):
    """How often each round is drawn, for each resample of `rounds` rounds with replacement."""
    rng = random.Random(seed)
    drawn = []
    for _ in range(resamples):
        weights = [0] * rounds
        for _ in range(rounds):
            weights[rng.randrange(rounds)] += 1
        drawn.append(weights)
    return drawn


def ratio_interval(numerator, denominator, fraction, weights_list, confidence=CONFIDENCE):
    """The pooled ratio numerator ÷ denominator at the percentile and its bootstrap interval."""
    point = _ratio(numerator.percentile(fraction), denominator.percentile(fraction))
    ratios = sorted(r for r in (_ratio(numerator.percentile(fraction, w), denominator.percentile(fraction, w))
                                for w in weights_list) if r is not None)
    if point is None or not ratios:
        return {"ratio": point, "low": None, "high": None}
    tail = (1 - confidence) / 2
    return {"ratio": point, "low": _quantile(ratios, tail), "high": _quantile(ratios, 1 - tail)}


def verdict(interval, bound=1.0):
    """ "ahead" when the whole interval lies below the bound, "behind" when above it."""
    if interval["low"] is None:
        return "no figure"
    if interval["high"] < bound:
        return "ahead"
    if interval["low"] > bound:
        return "behind"
    return "within noise"


def _ratio(a, b):
    return None if a is None or not b else a / b


def _quantile(ordered, fraction):
    at = fraction * (len(ordered) - 1)
    below = int(at)
    above = min(below + 1, len(ordered) - 1)
    return ordered[below] + (ordered[above] - ordered[below]) * (at - below)

