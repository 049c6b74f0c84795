#!/usr/bin/env python3
"""Derives the plausibility fixtures from the bundled TRF7970A capture (see README.md).

  derive.py cut SOURCE.vcd END_TIME          the capture stopped at END_TIME (VCD time units)
  derive.py resample SOURCE.vcd UNITS RATE   the lines sampled every UNITS time units (RATE Hz)
"""
import sys


def read(path):
    header, changes = [], []  # changes: (time, [(value, id)])
    with open(path) as f:
        in_body = False
        for line in f:
            if not in_body:
                header.append(line)
                in_body = line.strip().startswith("$enddefinitions")
                continue
            words = line.split()
            if not words:
                continue
            time = int(words[0][1:])
            changes.append((time, [(w[0], w[1:]) for w in words[1:]]))
    return header, changes


def write(header, changes):
    out = sys.stdout
    out.writelines(header)
    for time, values in changes:
        out.write(" ".join(["#%d" % time] + [v + i for v, i in values]) + "\n")


def cut(path, end):
    header, changes = read(path)
    kept = [c for c in changes if c[0] < end] + [(end, [])]
    write(header, kept)


def resample(path, units, rate):
    header, changes = read(path)
    header = [l.replace("at 25 MHz", "at %s" % rate) for l in header]
    level, out, last = {}, [], changes[-1][0]
    pending = iter(changes)
    nxt = next(pending, None)
    for t in range(0, last + 1, units):
        while nxt is not None and nxt[0] <= t:
            for value, ident in nxt[1]:
                level[ident] = value
            nxt = next(pending, None)
        if not out:
            state = dict(level)
            out.append((t, sorted((v, i) for i, v in state.items())))
            continue
        moved = [(v, i) for i, v in level.items() if state.get(i) != v]
        state.update(level)
        if moved:
            out.append((t, moved))
    if out[-1][0] != last - last % units:
        out.append((last - last % units, []))
    write(header, out)


if __name__ == "__main__":
    if sys.argv[1] == "cut":
        cut(sys.argv[2], int(sys.argv[3]))
    else:
        resample(sys.argv[2], int(sys.argv[3]), sys.argv[4])
