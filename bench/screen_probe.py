#!/usr/bin/python3
"""Records what the X screen shows, for bench/launch.mjs.

Reads commands on standard input, one a line, and answers each with one JSON line:
  start           wait (at most BLANK_WAIT_S) until the screen is all black, then begin grabbing
                  it (a frame about every 17 ms), answers {"started": t}
  finish          stop grabbing; grab one more frame as the settled reference and answer, for the
                  frames since start, the wall-clock milliseconds of the first frame that is not
                  all black ("firstPainted") and of the first that matches the reference
                  ("firstComplete"), for how many milliseconds a painted frame before that
                  one showed another main colour than the reference ("foreignColourMs"), with
                  the frame count and the time of the last frame ("lastFrame")
  finish typed    the same, and of the first frame that matches the reference and shows typed
                  text in the field that typed-field found ("firstTyped")
  empty-field     remember the screen as it is now as the field without text; answers how many
                  of the field-sized pixels a blinking caret changes over CARET_WATCH_S
                  ("caretPixels", on the whole screen)
  typed-field     compare the screen now (text typed into the field since empty-field) with the
                  remembered one: the box of changed pixels becomes the field, answered as
                  {"field": [x, y, width, height], "typedPixels": n}
  quit            end

Frames are taken at a quarter of the screen's size. A frame matches when at least MATCH_SHARE of
its pixels are within TOLERANCE of the reference's in every channel (a blinking caret, a
spinner or text in the field stays below that share). The field is compared at full size: it
shows typed text when more than TYPED_SHARE of the pixels typed-field saw change differ from
the empty field.
"""

import json
import sys
from collections import Counter
import threading
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GdkPixbuf  # noqa: E402

SCALE = 4
TOLERANCE = 12
MATCH_SHARE = 0.995
BLACK = 4
BLANK_WAIT_S = 10
PAUSE_S = 0.01  # between grabs, leaving the application the CPU it needs
CARET_WATCH_S = 1.2
FIELD_MARGIN = 4
TYPED_SHARE = 0.25


def crop(full, box):
    x, y, width, height = box
    part = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, full.get_has_alpha(), 8, width, height)
    full.copy_area(x, y, width, height, part, 0, 0)
    return part


def rows(pixbuf):
    """The pixel bytes row by row, without the padding at each row's end."""
    data = pixbuf.get_pixels()
    stride, width = pixbuf.get_rowstride(), pixbuf.get_width() * pixbuf.get_n_channels()
    return b"".join(data[y * stride : y * stride + width] for y in range(pixbuf.get_height()))


def differing_pixels(a, b, channels, width):
    """Indexes of the pixels where any channel differs by more than TOLERANCE, in images `width`
    pixels wide (rows that are byte for byte the same are skipped whole)."""
    row = width * channels
    found = []
    for start in range(0, len(a), row):
        if a[start : start + row] == b[start : start + row]:
            continue
        found.extend(
            i // channels
            for i in range(start, start + row, channels)
            if any(abs(a[i + c] - b[i + c]) > TOLERANCE for c in range(3))
        )
    return found


def main_colour(pixels, channels):
    """The commonest colour among every 97th pixel."""
    step = 97 * channels
    return Counter(bytes(pixels[i : i + 3]) for i in range(0, len(pixels) - 2, step)).most_common(1)[0][0]


def same_colour(a, b):
    return all(abs(x - y) <= TOLERANCE for x, y in zip(a, b))


def all_black(pixels):
    return max(pixels[::7]) <= BLACK


def matches(pixels, reference):
    if len(pixels) != len(reference):
        return False
    allowed = (1 - MATCH_SHARE) * len(reference)
    differing = 0
    for a, b in zip(pixels, reference):
        if abs(a - b) > TOLERANCE:
            differing += 1
            if differing > allowed:
                return False
    return True


class Screen:
    def __init__(self):
        self.root = Gdk.get_default_root_window()
        self.width, self.height = self.root.get_width(), self.root.get_height()
        self.field = None  # (box, the empty field's bytes, pixels that change when typed into)

    def full(self):
        return Gdk.pixbuf_get_from_window(self.root, 0, 0, self.width, self.height)

    def grab(self):
        """(wall-clock ms, quarter-size bytes, the field's bytes at full size or None)."""
        full = self.full()
        at = time.time() * 1000
        small = full.scale_simple(self.width // SCALE, self.height // SCALE, GdkPixbuf.InterpType.NEAREST)
        field = rows(crop(full, self.field[0])) if self.field else None
        return at, rows(small), field

    def shows_typing(self, field_bytes, channels):
        box, empty, typed_pixels = self.field
        return len(differing_pixels(field_bytes, empty, channels, box[2])) > TYPED_SHARE * typed_pixels


def main():
    if Gdk.Display.get_default() is None:
        print(json.dumps({"error": "no display"}), flush=True)
        return 1
    screen = Screen()
    channels = screen.full().get_n_channels()
    frames = []
    running = threading.Event()
    empty_screen = None  # the full-size pixbuf and its bytes

    def record():
        while running.is_set():
            frames.append(screen.grab())
            time.sleep(PAUSE_S)

    def answer(value):
        print(json.dumps(value), flush=True)

    worker = None
    answer({"ready": True})
    for line in sys.stdin:
        command = line.strip()
        if command == "start":
            # The last launch's window may still be on screen for a moment.
            deadline = time.time() + BLANK_WAIT_S
            while not all_black(screen.grab()[1]) and time.time() < deadline:
                time.sleep(PAUSE_S)
            frames.clear()
            running.set()
            worker = threading.Thread(target=record, daemon=True)
            worker.start()
            answer({"started": time.time() * 1000})
        elif command in ("finish", "finish typed"):
            running.clear()
            if worker is not None:
                worker.join()
            _, reference, _ = screen.grab()
            complete = next((i for i, (_, pixels, _) in enumerate(frames) if matches(pixels, reference)), None)
            painted_at = next((i for i, (_, pixels, _) in enumerate(frames) if not all_black(pixels)), None)
            surface = main_colour(reference, channels)
            foreign = 0.0
            if painted_at is not None and complete is not None:
                for i in range(painted_at, complete):
                    if not same_colour(main_colour(frames[i][1], channels), surface):
                        foreign += frames[i + 1][0] - frames[i][0]
            typed = None
            if command == "finish typed" and screen.field and complete is not None:
                typed = next(
                    (t for t, pixels, field in frames[complete:] if screen.shows_typing(field, channels) and matches(pixels, reference)),
                    None,
                )
            answer({
                "frames": len(frames),
                "lastFrame": frames[-1][0] if frames else None,
                "firstPainted": frames[painted_at][0] if painted_at is not None else None,
                "firstComplete": frames[complete][0] if complete is not None else None,
                "foreignColourMs": foreign,
                "firstTyped": typed,
            })
        elif command == "empty-field":
            empty = screen.full()
            empty_screen = (empty, rows(empty))
            caret = set()
            deadline = time.time() + CARET_WATCH_S
            while time.time() < deadline:
                caret.update(differing_pixels(rows(screen.full()), empty_screen[1], channels, screen.width))
                time.sleep(0.05)
            answer({"caretPixels": len(caret)})
        elif command == "typed-field":
            if empty_screen is None:
                answer({"error": "typed-field before empty-field"})
                continue
            changed = differing_pixels(rows(screen.full()), empty_screen[1], channels, screen.width)
            if not changed:
                answer({"error": "nothing typed showed on the screen"})
                continue
            xs = [i % screen.width for i in changed]
            ys = [i // screen.width for i in changed]
            x0, y0 = max(0, min(xs) - FIELD_MARGIN), max(0, min(ys) - FIELD_MARGIN)
            x1, y1 = min(screen.width, max(xs) + 1 + FIELD_MARGIN), min(screen.height, max(ys) + 1 + FIELD_MARGIN)
            box = (x0, y0, x1 - x0, y1 - y0)
            screen.field = (box, rows(crop(empty_screen[0], box)), len(changed))
            answer({"field": list(box), "typedPixels": len(changed)})
        elif command == "quit":
            return 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
