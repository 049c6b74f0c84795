#!/usr/bin/env python3
"""`korvel detect` beside one `korvel decode` of the same long TRF7970A capture.

Generates a capture of N eight-bit words with examples/make_sample_capture.py, then times,
alternately and several times over, `korvel decode` of it to the listing and `korvel detect` of
it, and prints the medians and their ratio (target: detect at most twice one decode). Detection
reads the whole file, as a decode does, but runs its candidates over the capture's first part
only. Only the ratio counts: it is taken in one run on a shared machine.

Usage: bench/detect_bench.py [--build build-release] [--words 1000000] [--repeat 3]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GENERATOR = os.path.join(SOURCE_DIR, "examples", "make_sample_capture.py")


def Wall(command):
    """Seconds that `command` takes; a failed run ends the benchmark."""
    start = time.perf_counter()
    run = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    # detect exits 1 when two candidates are too close to call; that is a result, not a failure.
    if run.returncode not in (0, 1):
        sys.exit(f"detect_bench: {' '.join(command)} failed ({run.returncode}):\n"
                 + run.stderr.decode(errors="replace"))
    return wall


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(SOURCE_DIR, "build-release"))
    parser.add_argument("--words", type=int, default=1000000)
    parser.add_argument("--repeat", type=int, default=3)
    options = parser.parse_args()
    korvel = os.path.join(options.build, "bin", "korvel")
    with tempfile.TemporaryDirectory(prefix="korvel_detect_bench_") as folder:
        capture = os.path.join(folder, "long.vcd")
        subprocess.run([sys.executable, GENERATOR, "--words", str(options.words), "-o", capture],
                       check=True)
        decode, detect = [], []
        for _ in range(options.repeat):
            decode.append(Wall([korvel, "--quiet", "decode", capture, "-o", os.devnull]))
            detect.append(Wall([korvel, "--quiet", "detect", capture]))
    decode_s = statistics.median(decode)
    detect_s = statistics.median(detect)
    print(f"words: {options.words:,}")
    print(f"korvel decode wall s (median of {options.repeat}): {decode_s:.3f}")
    print(f"korvel detect wall s (median of {options.repeat}): {detect_s:.3f}")
    print(f"detect / decode: {detect_s / decode_s:.2f} (target: at most 2)")


if __name__ == "__main__":
    main()
