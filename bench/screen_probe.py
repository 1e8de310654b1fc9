#!/usr/bin/python3
"""Records what the X screen shows, for bench/launch.mjs.

Reads commands on standard input, one a line, and answers each with one JSON line:
  start           wait (at most BLANK_WAIT_S) until the screen is all black, then begin grabbing
                  it (a frame about every 17 ms), answers {"started": t}
  finish          stop grabbing; grab one more frame as the settled reference and answer, for the
                  frames since start, the wall-clock milliseconds of the first frame that is not
                  all black ("firstPainted") and of the first that matches the reference
                  ("firstComplete"), with the frame count
  quit            end

Frames are taken at a quarter of the screen's size. A frame matches when at least MATCH_SHARE of
its pixels are within TOLERANCE of the reference's in every channel (a blinking caret or a
spinner stays below that share).
"""

import json
import sys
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


def grab(root, width, height):
    full = Gdk.pixbuf_get_from_window(root, 0, 0, width, height)
    small = full.scale_simple(width // SCALE, height // SCALE, GdkPixbuf.InterpType.NEAREST)
    return time.time() * 1000, small.get_pixels()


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


def main():
    display = Gdk.Display.get_default()
    if display is None:
        print(json.dumps({"error": "no display"}), flush=True)
        return 1
    root = Gdk.get_default_root_window()
    width, height = root.get_width(), root.get_height()
    frames = []
    running = threading.Event()

    def record():
        while running.is_set():
            frames.append(grab(root, width, height))
            time.sleep(PAUSE_S)

    worker = None
    print(json.dumps({"ready": True}), flush=True)
    for line in sys.stdin:
        command = line.strip()
        if command == "start":
            # The last launch's window may still be on screen for a moment.
            deadline = time.time() + BLANK_WAIT_S
            while not all_black(grab(root, width, height)[1]) and time.time() < deadline:
                time.sleep(PAUSE_S)
            frames.clear()
            running.set()
            worker = threading.Thread(target=record, daemon=True)
            worker.start()
            print(json.dumps({"started": time.time() * 1000}), flush=True)
        elif command == "finish":
            running.clear()
            if worker is not None:
                worker.join()
            _, reference = grab(root, width, height)
            painted = next((t for t, pixels in frames if not all_black(pixels)), None)
            complete = next((t for t, pixels in frames if matches(pixels, reference)), None)
            print(json.dumps({"frames": len(frames), "firstPainted": painted, "firstComplete": complete}), flush=True)
        elif command == "quit":
            return 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
