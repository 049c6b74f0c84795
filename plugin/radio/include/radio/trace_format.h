// The two radio traces over frames and events: a fixed-width text table (times as the listing
// prints them) and JSON Lines, one object per frame or event. Each line can be appended alone,
// so that an export writes as it goes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "radio/radio_frame.h"

namespace KorvelRadio {

struct TraceTimebase {
  std::uint64_t trigger_sample = 0;
  std::uint32_t sample_rate = 0;  // 0: every time is 0
};

// The text table: the header line, then one line per entry.
std::string FormatTextTrace(std::span<const TraceEntry> entries, const TraceTimebase& timebase);
void AppendTextHeader(std::string& out);
// One line; `previous_frame_sample` (start it at the trigger sample) is where the last frame
// began, for the column of time since the previous frame.
void AppendTextLine(const TraceEntry& entry, const TraceTimebase& timebase,
                    std::uint64_t& previous_frame_sample, std::string& out);

// " [lint: fifo-read-past-count]": the rules whose findings concern the entry, as the text
// trace and the pcapng comments end its line; empty when there are none.
std::string LintMarker(const TraceEntry& entry);

// JSON Lines: one object per entry, each line ended by '\n'.
std::string FormatJsonLines(std::span<const TraceEntry> entries, const TraceTimebase& timebase);
void AppendJsonLine(const TraceEntry& entry, const TraceTimebase& timebase, std::string& out);

// "0.0050596000": seconds from the trigger with ten decimals, negative before it.
std::string FormatTraceTime(std::uint64_t sample, const TraceTimebase& timebase);
// "+2.005ms": the distance with three decimals in ns, us, ms or s; a minus sign backwards.
std::string FormatTraceElapsed(std::uint64_t from_sample, std::uint64_t to_sample,
                               std::uint32_t sample_rate);
// "RF field on: full power": an event's kind and its own text, as both traces write it.
std::string EventText(const RadioEvent& event);
// "collision at byte 2 bit 5" from register 0x0E (bytes counted with the reader's SEL and NVB).
std::string CollisionText(std::uint8_t position);
// The frame's collision: "collision at UID byte 0 bit 3" for an anticollision answer, else as
// above.
std::string CollisionText(const RadioFrame& frame);

}  // namespace KorvelRadio
