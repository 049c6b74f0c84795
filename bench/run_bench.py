#!/usr/bin/env python3
"""Korvel beside its floors and beside sigrok-cli on long generated TRF7970A captures.

For each size (eight-bit words from examples/make_sample_capture.py: a VCD at the generator's
sample rate, chip-select framing, 1 ms idle between transactions) it times, alternately and
several times over, `korvel decode` of the VCD to the listing, `korvel view` of it, and the
memchr floor of the same file (newline_floor: read it and count its newlines); sigrok-cli's spi
decoder runs on a smaller capture, alternately with korvel on that same file, and is scaled
linearly (it decodes every sample and would take most of an hour on 4M words), and once more on
the same capture with its idle time squeezed out (back-to-back traffic, where sigrok's cost per
sample flatters it least). A sigrok session of the smallest capture at the VCD's own rate is
decoded beside the VCD. Then the capture over in-memory edges beside bare walks over the same
edges (capture_bench). It prints medians, the ratios between figures taken in this one run (the
machines are shared and noisy, so only ratios count) and each target beside its figure.

Usage: bench/run_bench.py [--build build-release] [--sizes 1000000,4000000] [--repeat 5]
"""

import argparse
import json
import multiprocessing
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GENERATOR = os.path.join(SOURCE_DIR, "examples", "make_sample_capture.py")
BITS_PER_WORD = 8
# What korvel holds for a capture: 4 bytes an edge (the low 32 bits of its sample), a 40-byte
# frame a word and a 1-byte marker (its step from the previous one; types are kept as runs, and
# the first marker after a pause keeps its 8-byte sample beside) at each of the word's sampling
# edges.
EDGE_BYTES = 4
FRAME_BYTES = 40
MARKER_BYTES = 1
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


def VcdTimes(path):
    """The header (bytes), then, one at a time, each time stamp line split into its time and its
    changes."""
    vcd = open(path, "rb")
    header = []
    for raw in vcd:
        header.append(raw)
        if raw.startswith(b"$enddefinitions"):
            break
    def Body():
        with vcd:
            for line in vcd:
                line = line.rstrip(b"\n")
                if line:
                    yield line.split(b" ", 1)
    return b"".join(header), Body()


def InChild(function, *args):
    """Runs a generator in a child process: the memory it takes would otherwise count in the
    peak of every later child of this one (a fork starts with its parent's pages)."""
    child = multiprocessing.get_context("fork").Process(target=function, args=args)
    child.start()
    child.join()
    if child.exitcode != 0:
        sys.exit(f"run_bench: {function.__name__} failed ({child.exitcode})")


def SqueezeIdle(source, path, longest_gap):
    """The same traffic with every pause between two time stamps cut to `longest_gap` time units:
    back-to-back transactions, chip select still framing each."""
    if os.path.exists(path):
        return
    print(f"  squeezing the idle time out of {os.path.relpath(source)}", flush=True)
    header, body = VcdTimes(source)
    partial = path + ".partial"
    with open(partial, "wb") as out:
        out.write(header)
        previous, shifted = None, 0
        lines = []
        for stamp in body:
            time = int(stamp[0][1:])
            if previous is not None:
                shifted += min(time - previous, longest_gap)
            previous = time
            lines.append(b"#%d" % shifted + (b" " + stamp[1] if len(stamp) > 1 else b""))
            if len(lines) >= 1 << 16:
                out.write(b"\n".join(lines) + b"\n")
                lines = []
        if lines:
            out.write(b"\n".join(lines) + b"\n")
    os.replace(partial, path)


def SessionFromVcd(source, path, facts):
    """A sigrok session of the same capture at the rate that the VCD states: one byte a sample,
    the logic data in members of 4 MiB as sigrok writes them."""
    if os.path.exists(path):
        return
    print(f"  writing {os.path.relpath(path)} from {os.path.relpath(source)}", flush=True)
    header, body = VcdTimes(source)
    text = header.decode(errors="replace")
    rate_mhz = int(re.search(r"at (\d+) MHz", text).group(1))
    number, unit = re.search(r"\$timescale\s+(\d+)\s*(\w+)", text).groups()
    unit_fs = {"s": 10**15, "ms": 10**12, "us": 10**9, "ns": 10**6, "ps": 10**3, "fs": 1}[unit]
    units_per_sample = (10**15 // (rate_mhz * 10**6)) // (int(number) * unit_fs)
    bit_of = {name: 1 << i for i, name in enumerate(facts.names)}
    ids = dict(re.findall(r"\$var\s+\S+\s+1\s+(\S+)\s+(\S+)", text))
    bit_of_id = {key.encode(): bit_of[name] for key, name in ids.items()}
    member_bytes = 4 << 20
    partial = path + ".partial"
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as session:
        session.writestr("version", "2")
        probes = "".join(f"probe{i + 1}={name}\n" for i, name in enumerate(facts.names))
        session.writestr("metadata", "[global]\nsigrok version=0.5.2\n\n[device 1]\n"
                         f"capturefile=logic-1\ntotal probes={len(facts.names)}\n"
                         f"samplerate={rate_mhz} MHz\ntotal analog=0\n{probes}unitsize=1\n")
        pending, member, level, sample = [], 1, 0, 0
        size = 0
        def Flush(final):
            nonlocal pending, member, size
            data = b"".join(pending)
            while len(data) >= member_bytes or (final and data):
                session.writestr(f"logic-1-{member}", data[:member_bytes])
                data = data[member_bytes:]
                member += 1
            pending, size = [data], len(data)
        for stamp in body:
            at = int(stamp[0][1:]) // units_per_sample
            if at > sample:
                pending.append(bytes([level]) * (at - sample))
                size += at - sample
                sample = at
            for change in (stamp[1].split(b" ") if len(stamp) > 1 else []):
                bit = bit_of_id[change[1:]]
                level = (level | bit) if change[:1] == b"1" else (level & ~bit)
            if size >= member_bytes:
                Flush(False)
        pending.append(bytes([level]))
        Flush(True)
    os.replace(partial, path)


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


def ViewCommand(build, path, page):
    return [os.path.join(build, "bin", "korvel"), "view", path, "-o", page]


def FloorCommand(build, path):
    return [os.path.join(build, "bin", "newline_floor"), path]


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
    parser.add_argument("--session-words", type=int,
                        help="words of the capture also decoded as a sigrok session (default: the "
                        "smallest size)")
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
    # Back-to-back traffic: pauses of at most 1 us (100 time units of 10 ns).
    dense_small = os.path.join(data, f"trf7970a_{args.sigrok_words}_words_dense.vcd")
    InChild(SqueezeIdle, captures[args.sigrok_words], dense_small, 100)
    dense_large = os.path.join(data, f"trf7970a_{sizes[0]}_words_dense.vcd")
    InChild(SqueezeIdle, captures[sizes[0]], dense_large, 100)
    session_words = args.session_words or sizes[0]
    if session_words not in captures:
        sys.exit(f"run_bench: --session-words {session_words} is not among --sizes")
    session = os.path.join(data, f"trf7970a_{session_words}_words.sr")
    InChild(SessionFromVcd, captures[session_words], session, facts[session_words])

    scratch = tempfile.mkdtemp(prefix="korvel-bench-")
    listing = os.path.join(scratch, "listing.txt")
    try:
        small = args.sigrok_words
        print(f"  sigrok-cli and korvel on {small:,} words: {args.sigrok_runs} rounds", flush=True)
        sigrok_runs, korvel_small_runs = [], []
        sigrok_dense_runs, korvel_dense_small_runs = [], []
        for _ in range(args.sigrok_runs):
            sigrok_runs.append(Measure(SigrokCommand(facts[small], captures[small])))
            korvel_small_runs.append(Measure(KorvelCommand(build, captures[small], listing)))
            sigrok_dense_runs.append(Measure(SigrokCommand(facts[small], dense_small)))
            korvel_dense_small_runs.append(Measure(KorvelCommand(build, dense_small, listing)))

        runs = {}
        page = os.path.join(scratch, "view.html")
        for words in sizes:
            print(f"  korvel decode, korvel view and the memchr floor on {words:,} words: "
                  f"{args.repeat} rounds", flush=True)
            runs[words] = {"korvel": [], "read": [], "view": [], "wc": []}
            for _ in range(args.repeat):
                runs[words]["korvel"].append(Measure(KorvelCommand(build, captures[words], listing)))
                runs[words]["read"].append(Measure(FloorCommand(build, captures[words])))
                runs[words]["view"].append(Measure(ViewCommand(build, captures[words], page)))
                runs[words]["wc"].append(Measure(["wc", "-l", captures[words]]))
        print(f"  korvel on the session and the VCD of {session_words:,} words, and on "
              f"{sizes[0]:,} back-to-back words: {args.repeat} rounds", flush=True)
        session_runs, session_vcd_runs, dense_runs = [], [], []
        for _ in range(args.repeat):
            session_runs.append(Measure(KorvelCommand(build, session, listing)))
            session_vcd_runs.append(Measure(KorvelCommand(build, captures[session_words],
                                                          listing)))
            dense_runs.append(Measure(KorvelCommand(build, dense_large, listing)))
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
            "wc_wall": Median(r["wc"], "wall"),
            "view_wall": Median(r["view"], "wall"),
            "view_peak": Median(r["view"], "peak_bytes"),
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
                     f"{f['read_wall']:.3f}", f"{f['wc_wall']:.3f}", f"{f['view_wall']:.2f}",
                     f"{Megabytes(f['view_peak']):.0f}", f"{f['capture']:.3f}",
                     f"{f['edge_walk']:.3f}", f"{f['cursor_walk']:.3f}"])
    PrintTable(rows, ["words", "VCD MB", "korvel wall", "korvel CPU", "korvel peak MB",
                      "edges+frames MB", "sigrok wall", "memchr floor", "wc -l wall",
                      "view wall", "view peak MB", "capture", "edge-array walk", "cursor walk"])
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
    PrintTable(ratio_rows, ["words", "sigrok ÷ korvel", "korvel ÷ memchr floor", "peak ÷ held",
                            "capture ÷ edge-array walk", "capture ÷ cursor walk",
                            "capture Mbit/s"])

    # The targets, each beside its figure, all from this run.
    print()
    print("Targets:")
    largest = figures[sizes[-1]]
    dense_words = VcdFacts(dense_large).words
    dense_small_words = facts[small].words
    sigrok_dense_rate = dense_small_words / Median(sigrok_dense_runs, "wall")
    korvel_dense_rate = dense_words / Median(dense_runs, "wall")
    targets = []
    def Target(name, figure, target, met):
        targets.append([name, figure, target, "met" if met else "missed"])
    floor_ratio = Ratio(largest["korvel_wall"], largest["read_wall"])
    Target(f"decode ÷ memchr floor, {sizes[-1]:,} words", f"{floor_ratio:.1f}", "at most 4",
           floor_ratio <= 4)
    dense_ratio = korvel_dense_rate / sigrok_dense_rate
    Target(f"korvel ÷ sigrok words/s, back-to-back ({dense_words:,} korvel, "
           f"{dense_small_words:,} sigrok)", f"{dense_ratio:.0f} ({korvel_dense_rate:,.0f} ÷ "
           f"{sigrok_dense_rate:,.0f})", "at least 150", dense_ratio >= 150)
    direct_dense = Ratio(Median(sigrok_dense_runs, "wall"), Median(korvel_dense_small_runs, "wall"))
    Target(f"sigrok ÷ korvel wall, the same back-to-back file ({dense_small_words:,} words)",
           f"{direct_dense:.0f}", "(start-up counts here)", True)
    peak_per_word = largest["korvel_peak"] / facts[sizes[-1]].words
    Target(f"decode peak bytes a word, {sizes[-1]:,} words", f"{peak_per_word:.0f}",
           "at most 160", peak_per_word <= 160)
    session_ratio = Ratio(Median(session_runs, "wall"), Median(session_vcd_runs, "wall"))
    Target(f".sr ÷ VCD wall, {session_words:,} words, 1 ms idle between transactions",
           f"{session_ratio:.2f}", "at most 2", session_ratio <= 2)
    view_ratio = Ratio(largest["view_wall"], largest["korvel_wall"])
    Target(f"view ÷ decode wall, {sizes[-1]:,} words", f"{view_ratio:.2f}", "at most 2",
           view_ratio <= 2)
    if len(sizes) > 1:
        low, high = sizes[0], sizes[-1]
        for key, label in (("korvel_wall", "wall"), ("korvel_peak", "peak")):
            growth = Ratio(figures[high][key], figures[low][key])
            bound = 4.5 * (high / low) / 4
            Target(f"{high:,} ÷ {low:,} words, decode {label}", f"{growth:.2f}",
                   f"at most {bound:.2f} (4.5 for 4x)", growth <= bound)
    PrintTable(targets, ["figure", "this run", "target", ""])

    if len(sizes) > 1:
        print()
        low, high = sizes[0], sizes[-1]
        a, b = figures[low], figures[high]
        growth = [[f"{high:,} ÷ {low:,}"] + [
            f"{Ratio(b[key], a[key]):.2f}"
            for key in ("korvel_wall", "korvel_cpu", "korvel_peak", "read_wall", "capture",
                        "edge_walk")]]
        PrintTable(growth, ["growth", "korvel wall", "korvel CPU", "korvel peak", "memchr floor",
                            "capture", "edge-array walk"])


if __name__ == "__main__":
    main()
