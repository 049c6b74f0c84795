#!/usr/bin/env python3
"""Korvel beside its floors and beside sigrok-cli on long generated TRF7970A captures.

For each size (eight-bit words from examples/make_sample_capture.py: a VCD at the generator's
sample rate, chip-select framing) it times, alternately and several times over, `korvel decode`
of the VCD to the listing and a bare read of the same file (`wc -l`); sigrok-cli's spi decoder
runs on a smaller capture, alternately with korvel on that same file, and is scaled linearly
(it decodes every sample and would take most of an hour on 4M words). Then the capture over
in-memory edges beside bare walks over the same edges (capture_bench). It prints medians and the
ratios between figures taken in this one run: the machines are shared and noisy, so only ratios
count.

Usage: bench/run_bench.py [--build build-release] [--sizes 1000000,4000000] [--repeat 5]
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GENERATOR = os.path.join(SOURCE_DIR, "examples", "make_sample_capture.py")
BITS_PER_WORD = 8
# What korvel holds for a capture: 8 bytes an edge, a 40-byte frame a word and an 8-byte marker
# (its sample; types are kept as runs) at each of the word's sampling edges.
EDGE_BYTES = 8
FRAME_BYTES = 40
MARKER_BYTES = 8
# Capture benchmark entries (millions of words) and the names of its runs.
CAPTURE_BENCHMARK = "BM_CaptureWorker"
EDGE_WALK_BENCHMARK = "BM_BareEdgeArrayWalk"
CURSOR_WALK_BENCHMARK = "BM_BareCursorWalk"


class Run:
    """One measured child process: wall and CPU seconds, peak resident memory in bytes."""

    def __init__(self, wall, cpu, peak_bytes):
        self.wall = wall
        self.cpu = cpu
        self.peak_bytes = peak_bytes


def Measure(command, stdout=subprocess.DEVNULL, cwd=None):
    """Runs `command` to completion and reads its own resource use from the kernel."""
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=stdout, stderr=subprocess.PIPE, cwd=cwd)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    errors = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    if child.returncode != 0:
        sys.exit(f"run_bench: {' '.join(command)} failed ({child.returncode}):\n{errors}")
    return Run(wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024)


def Median(runs, field):
    return statistics.median(getattr(run, field) for run in runs)


def GenerateCapture(words, path):
    if os.path.exists(path):
        return
    print(f"  generating {words:,} words into {os.path.relpath(path)}", flush=True)
    partial = path + ".partial"
    subprocess.run([sys.executable, GENERATOR, "--words", str(words), "-o", partial], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.replace(partial, path)


class VcdFacts:
    """What the bench needs to know of a generated VCD: signal names, SPI mode, words, edges."""

    def __init__(self, path):
        self.names = []
        self.comments = ""
        body_offset = 0
        with open(path, "rb") as vcd:
            for raw in vcd:
                body_offset += len(raw)
                line = raw.decode(errors="replace")
                if line.startswith("$enddefinitions"):
                    break
                match = re.match(r"\s*\$var\s+\S+\s+\d+\s+\S+\s+(\S+)", line)
                if match:
                    self.names.append(match.group(1))
                if "$comment" in line or self.comments.endswith("\n"):
                    self.comments += line
            self.edges = CountValueChanges(vcd)
        words = re.search(r"(\d+) words", self.comments)
        self.words = int(words.group(1)) if words else None
        self.cpol = re.search(r"CPOL (\d)", self.comments)
        self.cpha = re.search(r"CPHA (\d)", self.comments)

    def HeldBytes(self):
        """The edge lists and the frames (with their markers) that a decode holds."""
        return (self.edges * EDGE_BYTES + self.words * FRAME_BYTES +
                self.words * BITS_PER_WORD * MARKER_BYTES)


def CountValueChanges(vcd):
    """Value changes after the first time stamp, whose values are the initial levels. The
    generator writes a time stamp and its changes on one line, one blank apart."""
    vcd.readline()
    changes = 0
    while block := vcd.read(1 << 24):
        changes += block.count(b" ")
    return changes


def SigrokCommand(facts, path):
    roles = {
        "clk": r"s?cl(oc)?k",
        "mosi": r"mosi|sdi|copi",
        "miso": r"miso|sdo|cipo",
        "cs": r"n?cs|n?ss|enable",
    }
    assigned = []
    for role, pattern in roles.items():
        name = next((n for n in facts.names if re.fullmatch(pattern, n, re.IGNORECASE)), None)
        if name is None:
            sys.exit(f"run_bench: no {role} signal among {facts.names} in {path}")
        assigned.append(f"{role}={name}")
    for option, match in (("cpol", facts.cpol), ("cpha", facts.cpha)):
        if match:
            assigned.append(f"{option}={match.group(1)}")
    # Words only: the data annotation rows, one line a word.
    return ["sigrok-cli", "-I", "vcd", "-i", path, "-P", "spi:" + ":".join(assigned),
            "-A", "spi=mosi-data:miso-data"]


def KorvelCommand(build, path, listing):
    return [os.path.join(build, "bin", "korvel"), "decode", path, "-o", listing]


def CaptureBenchmark(build, repeat):
    """Median real times (seconds) of the capture benchmark entries, keyed by (name, millions)."""
    binary = os.path.join(build, "bin", "capture_bench")
    pattern = f"{CAPTURE_BENCHMARK}|{EDGE_WALK_BENCHMARK}|{CURSOR_WALK_BENCHMARK}"
    output = subprocess.run(
        [binary, f"--benchmark_filter={pattern}", f"--benchmark_repetitions={repeat}",
         "--benchmark_enable_random_interleaving=true", "--benchmark_format=json"],
        check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    times = {}
    for entry in json.loads(output)["benchmarks"]:
        if entry.get("run_type") != "iteration" or entry.get("error_occurred"):
            continue
        name, millions = entry["run_name"].split("/")[:2]
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[entry["time_unit"]]
        times.setdefault((name, int(millions)), []).append(entry["real_time"] * scale)
    return {key: statistics.median(values) for key, values in times.items()}


def Ratio(numerator, denominator):
    return numerator / denominator if denominator > 0 else float("nan")


def Megabytes(count):
    return count / 1e6


def PrintTable(rows, headers):
    widths = [max(len(str(row[i])) for row in [headers] + rows) for i in range(len(headers))]
    def Line(cells):
        return "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"
    print(Line(headers))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for row in rows:
        print(Line(row))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build-release", help="Release build folder")
    parser.add_argument("--sizes", default="1000000,4000000", help="words per capture")
    parser.add_argument("--repeat", type=int, default=5, help="alternating rounds per size")
    parser.add_argument("--sigrok-words", type=int, default=100000,
                        help="words of the capture that sigrok-cli decodes")
    parser.add_argument("--sigrok-runs", type=int, default=3,
                        help="alternating rounds of sigrok-cli and korvel on that capture")
    parser.add_argument("--data", help="folder for generated captures (default: BUILD/bench-data)")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    sizes = sorted(int(size) for size in args.sizes.split(","))
    data = os.path.abspath(args.data or os.path.join(build, "bench-data"))
    os.makedirs(data, exist_ok=True)
    if shutil.which("sigrok-cli") is None:
        sys.exit("run_bench: sigrok-cli is missing (scripts/install-deps installs it)")

    print(f"Korvel benchmark: {os.cpu_count()} cores, build {os.path.relpath(build)}", flush=True)
    captures = {}
    for words in sorted(set(sizes + [args.sigrok_words])):
        captures[words] = os.path.join(data, f"trf7970a_{words}_words.vcd")
        GenerateCapture(words, captures[words])
    facts = {words: VcdFacts(path) for words, path in captures.items()}

    scratch = tempfile.mkdtemp(prefix="korvel-bench-")
    listing = os.path.join(scratch, "listing.txt")
    try:
        small = args.sigrok_words
        print(f"  sigrok-cli and korvel on {small:,} words: {args.sigrok_runs} rounds", flush=True)
        sigrok_runs, korvel_small_runs = [], []
        for _ in range(args.sigrok_runs):
            sigrok_runs.append(Measure(SigrokCommand(facts[small], captures[small])))
            korvel_small_runs.append(Measure(KorvelCommand(build, captures[small], listing)))

        runs = {}
        for words in sizes:
            print(f"  korvel and wc -l on {words:,} words: {args.repeat} rounds", flush=True)
            runs[words] = {"korvel": [], "read": []}
            for _ in range(args.repeat):
                runs[words]["korvel"].append(Measure(KorvelCommand(build, captures[words], listing)))
                runs[words]["read"].append(Measure(["wc", "-l", captures[words]]))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    print(f"  capture benchmark: {args.repeat} repetitions, interleaved", flush=True)
    capture_times = CaptureBenchmark(build, args.repeat)

    # sigrok-cli's time per word of the small capture, scaled to each size.
    sigrok_wall_per_word = Median(sigrok_runs, "wall") / facts[small].words
    sigrok_cpu_per_word = Median(sigrok_runs, "cpu") / facts[small].words
    figures = {}
    for words in sizes:
        r = runs[words]
        millions = words // 1_000_000
        figures[words] = {
            "file": os.path.getsize(captures[words]),
            "held": facts[words].HeldBytes(),
            "korvel_wall": Median(r["korvel"], "wall"),
            "korvel_cpu": Median(r["korvel"], "cpu"),
            "korvel_peak": Median(r["korvel"], "peak_bytes"),
            "sigrok_wall": sigrok_wall_per_word * facts[words].words,
            "sigrok_cpu": sigrok_cpu_per_word * facts[words].words,
            "read_wall": Median(r["read"], "wall"),
            "capture": capture_times.get((CAPTURE_BENCHMARK, millions), float("nan")),
            "edge_walk": capture_times.get((EDGE_WALK_BENCHMARK, millions), float("nan")),
            "cursor_walk": capture_times.get((CURSOR_WALK_BENCHMARK, millions), float("nan")),
        }

    print()
    print("Medians (seconds, MB):")
    rows = []
    for words in sizes:
        f = figures[words]
        rows.append([f"{words:,}", f"{Megabytes(f['file']):.0f}", f"{f['korvel_wall']:.2f}",
                     f"{f['korvel_cpu']:.2f}", f"{Megabytes(f['korvel_peak']):.0f}",
                     f"{Megabytes(f['held']):.0f}", f"{f['sigrok_wall']:.0f}*",
                     f"{f['read_wall']:.3f}", f"{f['capture']:.3f}", f"{f['edge_walk']:.3f}",
                     f"{f['cursor_walk']:.3f}"])
    PrintTable(rows, ["words", "VCD MB", "korvel wall", "korvel CPU", "korvel peak MB",
                      "edges+frames MB", "sigrok wall", "wc -l wall", "capture",
                      "edge-array walk", "cursor walk"])
    print(f"* sigrok-cli measured on {facts[small].words:,} words "
          f"({Median(sigrok_runs, 'wall'):.1f} s wall, {Median(sigrok_runs, 'cpu'):.1f} s CPU, "
          f"{Megabytes(Median(sigrok_runs, 'peak_bytes')):.0f} MB peak) and scaled linearly; "
          f"korvel on that file: {Median(korvel_small_runs, 'wall'):.3f} s wall.")
    print("  capture: the SPI capture over in-memory edges on the host's worker (capture_bench, "
          "its own 8-bit traffic of as many words); walks: every edge read from the arrays, or "
          "by a cursor.")

    print()
    print("Ratios:")
    ratio_rows = []
    direct = Ratio(Median(sigrok_runs, "wall"), Median(korvel_small_runs, "wall"))
    ratio_rows.append([f"{facts[small].words:,} (same file)", f"{direct:.0f}", "", "", "", "",
                       ""])
    for words in sizes:
        f = figures[words]
        ratio_rows.append([f"{words:,}", f"{Ratio(f['sigrok_wall'], f['korvel_wall']):.0f}",
                           f"{Ratio(f['korvel_wall'], f['read_wall']):.1f}",
                           f"{Ratio(f['korvel_peak'], f['held']):.2f}",
                           f"{Ratio(f['capture'], f['edge_walk']):.2f}",
                           f"{Ratio(f['capture'], f['cursor_walk']):.2f}",
                           f"{Ratio(words * BITS_PER_WORD, f['capture']) / 1e6:.1f}"])
    PrintTable(ratio_rows, ["words", "sigrok ÷ korvel", "korvel ÷ wc -l", "peak ÷ held",
                            "capture ÷ edge-array walk", "capture ÷ cursor walk",
                            "capture Mbit/s"])

    if len(sizes) > 1:
        print()
        low, high = sizes[0], sizes[-1]
        a, b = figures[low], figures[high]
        growth = [[f"{high:,} ÷ {low:,}"] + [
            f"{Ratio(b[key], a[key]):.2f}"
            for key in ("korvel_wall", "korvel_cpu", "korvel_peak", "read_wall", "capture",
                        "edge_walk")]]
        PrintTable(growth, ["growth", "korvel wall", "korvel CPU", "korvel peak", "wc -l wall",
                            "capture", "edge-array walk"])


if __name__ == "__main__":
    main()
