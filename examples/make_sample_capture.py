#!/usr/bin/env python3
"""Writes the bundled sample capture: the SPI traffic of a TRF7970A as the Linux driver drives it
(initialisation, RF on, an ISO15693 inventory with IRQ status and FIFO reads), recorded as a
logic analyzer would record it, as a VCD with the lines CLK, MOSI, MISO and CS.

The transactions come from the driver sequences in trf7970a_driver_sequences.json. The
output is deterministic; --repeat or --words scale it up for benchmarks.
"""

import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_SEQUENCES = os.path.join(HERE, "trf7970a_driver_sequences.json")
DEFAULT_OUTPUT = os.path.join(HERE, "trf7970a_iso15693_inventory.vcd")
DEFAULT_GROUP = "linux:iso15693-inventory"

# The recording: a 25 MHz logic analyzer (one sample per 40 ns) on a 2 MHz SPI clock, so that
# a clock period is 12.5 samples and its half periods come out as 6 or 7 samples.
SAMPLE_RATE_HZ = 25_000_000
TIMESCALE = "10 ns"
UNITS_PER_SAMPLE = 4
SPI_CLOCK_HZ = 2_000_000

# The chip's SPI mode: CPOL 0, CPHA 1 (data changes on the rising edge, is read on the falling
# one), MSB first, 8-bit words, chip select active low. Times in seconds.
CS_SETUP = 1.0e-6            # CS low to the first clock edge
CS_HOLD = 0.6e-6             # last clock edge to CS high
MOSI_DELAY = 10e-9           # controller output after its clock edge
MISO_DELAY = 45e-9           # the chip's output after the clock edge
INTER_WORD_GAPS = (1.2e-6, 1.5e-6, 1.3e-6)  # the controller refills its shift register
DEFAULT_GAP = 20e-6          # between transactions when the driver waits for nothing
FIRST_TRANSACTION = 10e-6
REPEAT_GAP = 5e-3            # between inventory rounds of a longer capture

CLK, MOSI, MISO, CS = range(4)
NAMES = ("CLK", "MOSI", "MISO", "CS")
IDS = ("!", '"', "#", "$")


def to_sample(seconds):
    return int(round(seconds * SAMPLE_RATE_HZ))


def load_transactions(path, group):
    with open(path, encoding="utf-8") as file:
        sequences = json.load(file)
    chosen = [entry for entry in sequences if entry["group"] == group]
    if not chosen:
        sys.exit(f"no sequences of group {group!r} in {path}")
    transactions = []
    for entry in chosen:
        mosi = [int(value, 16) for value in entry["mosi"]]
        miso = [int(value, 16) for value in entry["miso"]]
        if len(mosi) != len(miso):
            sys.exit(f"{entry['id']}: MOSI and MISO differ in length")
        gap = entry.get("gap_before_us")
        transactions.append((mosi, miso, DEFAULT_GAP if gap is None else gap * 1e-6))
    return transactions


def round_events(transactions):
    """The level changes of one inventory round, as (sample, line, level), from sample 0."""
    events = []
    t = FIRST_TRANSACTION
    word_index = 0
    for number, (mosi, miso, gap) in enumerate(transactions):
        if number > 0:
            t += gap
        events.append((to_sample(t), CS, 0))
        t += CS_SETUP
        half = 0.5 / SPI_CLOCK_HZ
        mosi_level = miso_level = 0
        for position, (out_word, in_word) in enumerate(zip(mosi, miso)):
            if position > 0:
                t += INTER_WORD_GAPS[word_index % len(INTER_WORD_GAPS)]
            word_index += 1
            for bit in range(7, -1, -1):
                events.append((to_sample(t), CLK, 1))
                out_bit = (out_word >> bit) & 1
                in_bit = (in_word >> bit) & 1
                if out_bit != mosi_level:
                    events.append((to_sample(t + MOSI_DELAY), MOSI, out_bit))
                    mosi_level = out_bit
                if in_bit != miso_level:
                    events.append((to_sample(t + MISO_DELAY), MISO, in_bit))
                    miso_level = in_bit
                events.append((to_sample(t + half), CLK, 0))
                t += 2 * half
            t -= half  # the word ends at its last falling edge
        t += CS_HOLD
        events.append((to_sample(t), CS, 1))
        # The lines rest low while the chip is not selected.
        if mosi_level:
            events.append((to_sample(t + MOSI_DELAY), MOSI, 0))
        if miso_level:
            events.append((to_sample(t + MISO_DELAY), MISO, 0))
    end = to_sample(t + REPEAT_GAP)
    events.sort()
    return events, end


def write_vcd(output, transactions, rounds, source_name):
    events, round_length = round_events(transactions)
    # Changes at one sample share a time stamp, as a logic analyzer's export writes them.
    stamps = []
    for sample, line, level in events:
        if stamps and stamps[-1][0] == sample:
            stamps[-1][1].append(f"{level}{IDS[line]}")
        else:
            stamps.append((sample, [f"{level}{IDS[line]}"]))
    texts = [(sample * UNITS_PER_SAMPLE, " ".join(changes)) for sample, changes in stamps]
    round_units = round_length * UNITS_PER_SAMPLE

    words = sum(len(mosi) for mosi, _, _ in transactions) * rounds
    with open(output, "w", encoding="ascii", newline="\n") as file:
        file.write("$version korvel examples/make_sample_capture.py $end\n")
        file.write(f"$comment\n  Acquisition with 4/4 channels at {SAMPLE_RATE_HZ // 1_000_000} MHz\n$end\n")
        file.write(f"$comment TRF7970A SPI traffic of the Linux driver ({source_name}): "
                   f"{rounds} round(s), {words} words, SPI clock {SPI_CLOCK_HZ // 1000} kHz, "
                   f"CPOL 0, CPHA 1, MSB first, CS active low $end\n")
        file.write(f"$timescale {TIMESCALE} $end\n$scope module trf7970a $end\n")
        for line in (CLK, MOSI, MISO, CS):
            file.write(f"$var wire 1 {IDS[line]} {NAMES[line]} $end\n")
        file.write("$upscope $end\n$enddefinitions $end\n")
        file.write(f"#0 0{IDS[CLK]} 0{IDS[MOSI]} 0{IDS[MISO]} 1{IDS[CS]}\n")
        for number in range(rounds):
            offset = number * round_units
            file.write("".join(f"#{offset + time} {changes}\n" for time, changes in texts))
        file.write(f"#{rounds * round_units}\n")
    return words


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sequences", default=DEFAULT_SEQUENCES,
                        help="the driver sequences (default: trf7970a_driver_sequences.json beside this script)")
    parser.add_argument("--group", default=DEFAULT_GROUP, help="which sequence group to record")
    parser.add_argument("-o", "--output", default=DEFAULT_OUTPUT, help="the VCD file to write")
    scale = parser.add_mutually_exclusive_group()
    scale.add_argument("--repeat", type=int, default=1, help="inventory rounds to record")
    scale.add_argument("--words", type=int,
                       help="record whole rounds until at least this many SPI words")
    arguments = parser.parse_args()

    transactions = load_transactions(arguments.sequences, arguments.group)
    rounds = arguments.repeat
    if arguments.words is not None:
        per_round = sum(len(mosi) for mosi, _, _ in transactions)
        rounds = max(1, -(-arguments.words // per_round))
    if rounds < 1:
        sys.exit("--repeat must be at least 1")
    words = write_vcd(arguments.output, transactions, rounds, arguments.group)
    print(f"{arguments.output}: {words} words in {rounds} round(s)", file=sys.stderr)


if __name__ == "__main__":
    main()
