// Reads the roles of a capture's lines and the bus's framing off their edges: the clock comes in
// regular bursts, the enable brackets them, the data lines change between clock edges.
#include "detect/line_survey.h"

#include <algorithm>
#include <numeric>

namespace {

// The first part of a long capture is enough to tell the settings: about 4,000 words of 8 bits.
constexpr U64 WINDOW_CLOCK_EDGES = 65536;
constexpr U64 MIN_CLOCK_EDGES = 8;
constexpr double MIN_CLOCK_REGULARITY = 0.5;
constexpr double MIN_LEVEL_SHARE = 0.9;
constexpr double MAX_ENABLE_EDGES_INSIDE_BURSTS = 0.2;
constexpr double MIN_DATA_EDGES_INSIDE_BURSTS = 0.3;
constexpr double MIN_DIVISIBLE_SHARE = 0.9;
constexpr U32 MAX_WORD_LENGTH = 64;
// Word lengths that SPI peripherals commonly use, looked for in a longer common divisor.
constexpr std::array<U32, 5> USUAL_WORD_LENGTHS = {8, 12, 16, 24, 32};

enum Role : std::size_t { CLOCK = 0, MOSI = 1, MISO = 2, ENABLE = 3 };

struct Line {
  BitState initial = BIT_LOW;
  std::vector<U64> edges;  // below the window's end

  BitState LevelAt(U64 sample) const {
    const auto passed = std::upper_bound(edges.begin(), edges.end(), sample) - edges.begin();
    return (passed % 2 == 0) ? initial : Invert(initial);
  }
};

std::string Describe(const CaptureData& capture, U32 index) {
  return "\"" + capture.GetLineName(index) + "\" (line " + std::to_string(index) + ")";
}

U64 Median(std::vector<U64> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// Share of the intervals between edges that are within a quarter of the median (a clock's
// half-periods), and the median itself.
double Regularity(const Line& line, U64& median) {
  std::vector<U64> intervals;
  for (std::size_t i = 1; i < line.edges.size(); ++i) {
    intervals.push_back(line.edges[i] - line.edges[i - 1]);
  }
  median = Median(intervals);
  const U64 tolerance = std::max<U64>(1, median / 4);
  const auto regular = std::count_if(intervals.begin(), intervals.end(), [&](U64 interval) {
    return interval + tolerance >= median && interval <= median + tolerance;
  });
  return intervals.empty() ? 0 : static_cast<double>(regular) / intervals.size();
}

// The largest unit that divides (nearly) all counts: their common divisor, or, when a few
// partial words break it, the longest word length that divides nine in ten of them.
U32 CommonUnit(const std::vector<U64>& counts) {
  U64 divisor = 0;
  for (const U64 count : counts) divisor = std::gcd(divisor, count);
  if (divisor >= 4 || counts.empty()) return static_cast<U32>(std::min<U64>(divisor, 1u << 20));
  for (U32 unit = MAX_WORD_LENGTH; unit >= 4; --unit) {
    const auto divisible = std::count_if(counts.begin(), counts.end(),
                                         [unit](U64 count) { return count % unit == 0; });
    if (divisible >= MIN_DIVISIBLE_SHARE * static_cast<double>(counts.size())) return unit;
  }
  return static_cast<U32>(divisor);
}

std::vector<U32> WordLengthsFor(U32 unit, bool split_by_gaps) {
  if (unit == 0) return {8};
  if (split_by_gaps && unit <= MAX_WORD_LENGTH) return {unit};
  std::vector<U32> lengths;
  for (const U32 length : USUAL_WORD_LENGTHS) {
    if (unit % length == 0) lengths.push_back(length);
  }
  if (unit <= MAX_WORD_LENGTH && std::find(lengths.begin(), lengths.end(), unit) == lengths.end()) {
    lengths.push_back(unit);
  }
  if (lengths.empty()) lengths.push_back(8);
  return lengths;
}

}  // namespace

U64 WindowEnd(const CaptureData& capture) {
  U32 busiest = 0;
  for (U32 i = 1; i < capture.GetLineCount(); ++i) {
    if (capture.GetEdgeCount(i) > capture.GetEdgeCount(busiest)) busiest = i;
  }
  const U64 count = capture.GetEdgeCount(busiest);
  if (count <= WINDOW_CLOCK_EDGES) return capture.GetEndSample();
  // Cut in the first quiet stretch after the window's edges, well past a half-period.
  U64 previous = capture.GetEdge(busiest, WINDOW_CLOCK_EDGES - 1);
  const U64 half_period = previous - capture.GetEdge(busiest, WINDOW_CLOCK_EDGES - 2);
  for (U64 i = WINDOW_CLOCK_EDGES; i < count && i < 2 * WINDOW_CLOCK_EDGES; ++i) {
    const U64 edge = capture.GetEdge(busiest, i);
    if (edge - previous > 4 * std::max<U64>(half_period, 1))
      return previous + (edge - previous) / 2;
    previous = edge;
  }
  return previous + 1;
}

std::optional<LineSurvey> SurveyLines(const CaptureData& capture, const NamedLines& named,
                                      std::string& why_not) {
  LineSurvey survey;
  survey.window_end = WindowEnd(capture);
  std::vector<Line> lines(capture.GetLineCount());
  for (U32 i = 0; i < capture.GetLineCount(); ++i) {
    lines[i].initial = capture.GetInitialLevel(i);
    const U64 count = capture.GetEdgeCount(i);
    for (U64 k = 0; k < count; ++k) {
      const U64 edge = capture.GetEdge(i, k);
      if (edge >= survey.window_end) break;
      lines[i].edges.push_back(edge);
    }
  }

  // The clock: the most edges among the lines whose edges come at a regular pace; a line named
  // like a clock wins a near tie.
  std::optional<U32> clock;
  U64 half_period = 0;
  for (U32 i = 0; i < lines.size(); ++i) {
    U64 median = 0;
    if (lines[i].edges.size() < MIN_CLOCK_EDGES) continue;
    if (Regularity(lines[i], median) < MIN_CLOCK_REGULARITY) continue;
    const bool better =
        !clock || lines[i].edges.size() > lines[*clock].edges.size() * 11 / 10 ||
        (named[CLOCK] == i && lines[i].edges.size() * 11 / 10 >= lines[*clock].edges.size());
    if (better) {
      clock = i;
      half_period = median;
    }
  }
  if (!clock) {
    why_not = "no line has edges in regular bursts, as an SPI clock has";
    return std::nullopt;
  }
  survey.clock = *clock;
  if (named[CLOCK] && *named[CLOCK] != *clock) {
    survey.notes.push_back("the line named like a clock, " + Describe(capture, *named[CLOCK]) +
                           ", does not behave as one; its edges make " + Describe(capture, *clock) +
                           " the clock");
  }
  const Line& clock_line = lines[*clock];
  const std::vector<U64>& clock_edges = clock_line.edges;
  const U64 gap = std::max<U64>(3 * half_period, half_period + 3);

  // Bursts of clock edges, split at the quiet stretches; the clock's level in those stretches
  // is its idle level.
  std::vector<std::pair<std::size_t, std::size_t>> bursts;  // [first, last] edge
  U64 quiet_low = 0, quiet_high = 0;
  const auto count_quiet = [&](BitState level) { (level == BIT_LOW ? quiet_low : quiet_high)++; };
  count_quiet(clock_line.initial);
  std::size_t burst_start = 0;
  for (std::size_t k = 1; k <= clock_edges.size(); ++k) {
    if (k == clock_edges.size() || clock_edges[k] - clock_edges[k - 1] > gap) {
      bursts.emplace_back(burst_start, k - 1);
      // The level after edge k - 1.
      count_quiet((k % 2 == 1) ? Invert(clock_line.initial) : clock_line.initial);
      burst_start = k;
    }
  }
  survey.clock_idle = quiet_high > quiet_low ? BIT_HIGH : BIT_LOW;
  survey.clock_idle_share =
      static_cast<double>(std::max(quiet_low, quiet_high)) / (quiet_low + quiet_high);
  const auto inside_burst = [&](U64 sample) {
    const auto next = std::lower_bound(clock_edges.begin(), clock_edges.end(), sample);
    if (next == clock_edges.begin() || next == clock_edges.end()) return false;
    return *next - *(next - 1) <= gap;
  };

  // Each other line: its level during the clock's edges and how many of its own edges fall
  // inside bursts.
  struct Behaviour {
    double active_share = 0;
    BitState active = BIT_LOW;
    double inside_share = 0;
    U64 bracketing_periods = 0;  // periods at the active level that hold clock edges
  };
  std::vector<Behaviour> behaviour(lines.size());
  for (U32 i = 0; i < lines.size(); ++i) {
    if (i == *clock || lines[i].edges.empty()) continue;
    Behaviour& b = behaviour[i];
    U64 high = 0;
    for (const U64 edge : clock_edges) high += lines[i].LevelAt(edge) == BIT_HIGH ? 1 : 0;
    b.active = 2 * high > clock_edges.size() ? BIT_HIGH : BIT_LOW;
    b.active_share = static_cast<double>(std::max<U64>(high, clock_edges.size() - high)) /
                     static_cast<double>(clock_edges.size());
    const auto inside = std::count_if(lines[i].edges.begin(), lines[i].edges.end(), inside_burst);
    b.inside_share = static_cast<double>(inside) / lines[i].edges.size();
    U64 period_start = 0;
    BitState level = lines[i].initial;
    for (std::size_t k = 0; k <= lines[i].edges.size(); ++k) {
      const U64 period_end = k < lines[i].edges.size() ? lines[i].edges[k] : survey.window_end;
      if (level == b.active) {
        const auto first = std::lower_bound(clock_edges.begin(), clock_edges.end(), period_start);
        if (first != clock_edges.end() && *first < period_end) ++b.bracketing_periods;
      }
      period_start = period_end;
      level = Invert(level);
    }
  }
  const auto enable_like = [&](U32 i) {
    return i != *clock && !lines[i].edges.empty() && behaviour[i].active_share >= MIN_LEVEL_SHARE &&
           behaviour[i].inside_share <= MAX_ENABLE_EDGES_INSIDE_BURSTS;
  };
  std::optional<U32> enable;
  if (named[ENABLE] && enable_like(*named[ENABLE])) {
    enable = named[ENABLE];
  } else {
    for (U32 i = 0; i < lines.size(); ++i) {
      if (enable_like(i) &&
          (!enable || behaviour[i].bracketing_periods > behaviour[*enable].bracketing_periods)) {
        enable = i;
      }
    }
    if (named[ENABLE] && *named[ENABLE] != *clock && !lines[*named[ENABLE]].edges.empty()) {
      survey.notes.push_back("the line named like an enable, " + Describe(capture, *named[ENABLE]) +
                             ", does not bracket the clock's bursts" +
                             (enable
                                  ? "; its edges make " + Describe(capture, *enable) + " the enable"
                                  : std::string("; taking no enable line")));
    } else if (named[ENABLE] && *named[ENABLE] == *clock && enable) {
      survey.notes.push_back("taking " + Describe(capture, *enable) + " as the enable");
    }
  }
  survey.enable = enable;
  if (enable) {
    survey.enable_active = behaviour[*enable].active;
    survey.enable_active_share = behaviour[*enable].active_share;
  }

  // Data lines: the names where they do not contradict the edges, then the lines that change
  // inside the bursts, busiest first.
  const auto free_line = [&](U32 i) { return i != *clock && (!enable || i != *enable); };
  std::vector<U32> data_like;
  for (U32 i = 0; i < lines.size(); ++i) {
    if (free_line(i) && !lines[i].edges.empty() &&
        behaviour[i].inside_share >= MIN_DATA_EDGES_INSIDE_BURSTS) {
      data_like.push_back(i);
    }
  }
  std::stable_sort(data_like.begin(), data_like.end(),
                   [&](U32 a, U32 b) { return lines[a].edges.size() > lines[b].edges.size(); });
  const auto named_data = [&](Role role) -> std::optional<U32> {
    const std::optional<U32> line = named[role];
    if (!line) return std::nullopt;
    if (free_line(*line) &&
        (lines[*line].edges.empty() || behaviour[*line].inside_share > 0 ||
         std::find(data_like.begin(), data_like.end(), *line) != data_like.end())) {
      return line;
    }
    survey.notes.push_back("the line named like " + std::string(role == MOSI ? "MOSI" : "MISO") +
                           ", " + Describe(capture, *line) +
                           ", does not change between clock edges as a data line does");
    return std::nullopt;
  };
  survey.mosi = named_data(MOSI);
  survey.miso = named_data(MISO);
  if (survey.mosi && survey.miso && *survey.mosi == *survey.miso) survey.miso.reset();
  for (const U32 line : data_like) {
    if (line == survey.mosi || line == survey.miso) continue;
    if (!survey.mosi) {
      survey.mosi = line;
      survey.data_lines_guessed = true;
    } else if (!survey.miso) {
      survey.miso = line;
      survey.data_lines_guessed = true;
    }
  }

  // Where the data lines change: next to which kind of clock edge, inside a burst.
  survey.phase = PhaseFromNearestClockEdges(capture, *clock, survey.clock_idle,
                                            {survey.mosi, survey.miso}, gap, survey.window_end);

  // Clock pulses per enable-active period, and per burst: a burst of whole pulses begins with a
  // leading edge, one that leaves the idle level.
  const auto leading = [&](std::size_t edge_index) {
    const BitState before = edge_index % 2 == 0 ? clock_line.initial : Invert(clock_line.initial);
    return before == survey.clock_idle;
  };
  std::vector<U64> burst_pulses;
  for (const auto& [first, last] : bursts) {
    const U64 edges = last - first + 1;
    if (edges % 2 == 0 && leading(first)) burst_pulses.push_back(edges / 2);
  }
  std::vector<U64> period_pulses;
  bool split = false;
  if (enable) {
    survey.periods_framed_by_enable = true;
    const Line& enable_line = lines[*enable];
    BitState level = enable_line.initial;
    // Only periods that begin and end inside the capture are whole.
    for (std::size_t k = 0; k + 1 < enable_line.edges.size(); ++k) {
      level = Invert(level);
      if (level != survey.enable_active) continue;
      const auto first =
          std::lower_bound(clock_edges.begin(), clock_edges.end(), enable_line.edges[k]);
      const auto end =
          std::lower_bound(clock_edges.begin(), clock_edges.end(), enable_line.edges[k + 1]);
      const U64 edges = static_cast<U64>(end - first);
      if (edges == 0) continue;
      if (edges % 2 == 0) period_pulses.push_back(edges / 2);
      for (auto e = first + 1; e < end; ++e) {
        if (*e - *(e - 1) > gap) split = true;
      }
    }
  }
  if (period_pulses.empty()) {
    survey.periods_framed_by_enable = false;
    period_pulses = burst_pulses;
    split = false;
  }
  survey.words_split_by_gaps = split;
  survey.pulse_unit = CommonUnit(split ? burst_pulses : period_pulses);
  survey.word_lengths = WordLengthsFor(survey.pulse_unit, split);
  survey.period_pulses = split ? burst_pulses : period_pulses;
  return survey;
}
