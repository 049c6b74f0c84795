// The progress bar's arithmetic over a whole run: the part shown only grows, a phase of an earlier
// stage never takes the label back, and the time left is told once enough of the run is done.
#include "progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds short sequences of progress updates to a RunProgress and checks the last line it returns,
// reading the percentage, the label and the time left back out of the text. Each case gets a fresh
// RunProgress, because the object carries the part reached and the label from one call of Line()
// to the next. The percentage is also compared from call to call, so a bar that falls back midway
// fails even when it ends on the right number.
constexpr ProgressSpan READING = {ProgressStage::READING, ProgressStage::READING};
constexpr ProgressSpan ANALYSING = {ProgressStage::ANALYSING, ProgressStage::ANALYSING};
// Covers two stages at once, so one fraction is spread over both shares together: {1, 2} gives 30,
// half of the 0 to 60 that reading and analysis fill.
constexpr ProgressSpan READ_WHILE_ANALYSED = {ProgressStage::READING, ProgressStage::ANALYSING};
constexpr ProgressSpan WRITING = {ProgressStage::WRITING, ProgressStage::WRITING};
constexpr ProgressSpan SUMMING_UP = {ProgressStage::SUMMING_UP, ProgressStage::SUMMING_UP};

struct Draw {
  ProgressSpan span;
  const char* label;
  ProgressFraction fraction;
  double seconds;
};

// The percentage a line shows, or -1 for a line of seconds only.
int PercentOf(const std::string& line) {
  const std::size_t sign = line.find('%');
  if (sign == std::string::npos) return -1;
  // Walks back from the sign over the digits before it: for "64%" it stops in front of the 6 and
  // converts "64". With no digit there, std::stoi would throw.
  std::size_t digits = sign;
  while (digits > 0 && line[digits - 1] >= '0' && line[digits - 1] <= '9') --digits;
  return std::stoi(line.substr(digits, sign - digits));
}

struct Case {
  const char* name;
  std::vector<Draw> draws;
  int last_percent;
  const char* last_label;
  const char* time_left;  // the last line's "about N s left", or "" when it tells none
};

// By the expected numbers reading fills 0 to 50, the analysis 50 to 60 and the export 60 to 65.
// Parts of a percent are cut, not rounded: 90 of 100 exported is 64.5 and shows 64. A total of 0
// stands for an end not known. Half the run done in 4 s leaves another 4 s at the same pace.
const Case CASES[] = {
    // The stages' shares.
    {"half the file read is half of reading's share",
     {{READING, "reading a.vcd", {50, 100}, 0.1}},
     25,
     "reading a.vcd",
     ""},
    {"the analysis starts where reading ended",
     {{READING, "reading a.vcd", {100, 100}, 0.1}, {ANALYSING, "decoding a.vcd", {0, 500}, 0.2}},
     50,
     "decoding a.vcd",
     ""},
    {"a file read while analysed fills both shares",
     {{READ_WHILE_ANALYSED, "decoding a.vcd", {1, 2}, 0.1}},
     30,
     "decoding a.vcd",
     ""},
    {"the end of the export is where the summary starts",
     {{WRITING, "exporting", {7, 7}, 0.1}},
     65,
     "exporting",
     ""},
    {"the summary holds the part reached",
     {{WRITING, "exporting", {7, 7}, 0.1}, {SUMMING_UP, "summing up", {0, 0}, 0.2}},
     65,
     "summing up",
     ""},

    // The part shown only grows.
    {"the export after an analysis near its end does not start from nothing",
     {{ANALYSING, "decoding a.vcd", {98, 100}, 0.1}, {WRITING, "exporting", {0, 100}, 0.2}},
     60,
     "exporting",
     ""},
    {"an export whose total outgrows what it wrote does not go back",
     {{WRITING, "exporting", {90, 100}, 0.1}, {WRITING, "exporting", {91, 200}, 0.2}},
     64,
     "exporting",
     ""},
    {"a phase whose end is not known holds the part reached",
     {{READING, "reading a.vcd", {100, 100}, 0.1}, {ANALYSING, "decoding a.vcd", {5, 0}, 0.2}},
     50,
     "decoding a.vcd",
     ""},
    {"nothing known yet shows only the seconds",
     {{READ_WHILE_ANALYSED, "decoding -", {5, 0}, 0.5}},
     -1,
     "decoding -",
     ""},

    // The phase's name never goes back.
    {"a phase of an earlier stage keeps the later label",
     {{WRITING, "exporting", {1, 10}, 0.1}, {READING, "reading b.vcd", {1, 10}, 0.2}},
     60,
     "exporting",
     ""},

    // The time left.
    {"told from the pace so far once enough is done",
     {{READING, "reading a.vcd", {100, 100}, 4.0}},
     50,
     "reading a.vcd",
     "about 4 s left"},
    {"not told before the first second",
     {{READING, "reading a.vcd", {100, 100}, 0.5}},
     50,
     "reading a.vcd",
     ""},
    {"not told while too little of the run is done",
     {{READING, "reading a.vcd", {8, 100}, 30.0}},
     4,
     "reading a.vcd",
     ""},
    {"not told while the phase's end is not known",
     {{READING, "reading a.vcd", {100, 100}, 2.0}, {ANALYSING, "decoding a.vcd", {5, 0}, 4.0}},
     50,
     "decoding a.vcd",
     ""},
};

TEST(RunProgress, OneBarOverTheWholeRun) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    RunProgress run;
    std::string line;
    int percent = -1;
    bool grew = true;
    for (const Draw& draw : c.draws) {
      line = run.Line(draw.span, draw.label, draw.fraction, draw.seconds);
      const int now = PercentOf(line);
      // Starting from -1 lets the first line pass whatever it shows; a line without a percentage
      // after one that had it counts as a fall.
      grew = grew && now >= percent;
      percent = now;
    }
    EXPECT_TRUE(grew) << line;
    EXPECT_EQ(percent, c.last_percent) << line;
    // The label is the text before the first double space.
    EXPECT_EQ(line.substr(0, line.find("  ")), c.last_label) << line;
    if (*c.time_left == '\0') {
      EXPECT_EQ(line.find("left"), std::string::npos) << line;
    } else {
      EXPECT_NE(line.find(c.time_left), std::string::npos) << line;
    }
  }
}

}  // namespace
