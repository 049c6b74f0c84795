// The host SDK's capture and results side, driven as the plug-in and a host program drive it:
// cursors over finished and live captures, the worker's start and stop, and the results store
// read by other threads while the worker writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/capture.h"
#include "host/control.h"
#include "sdk/analyzer.h"
#include "sdk/channel_data.h"
#include "sdk/frame.h"
#include "sdk/results.h"

namespace {

// The reference walks below also use this as an ordinary number: they compute `expected_next <
// target`, which gives "no transition" on a line without further edges just because this value is
// not below a target.
constexpr U64 NO_EDGE = AnalyzerChannelData::NO_NEXT_EDGE;

// Long enough for a wrongly returning call to have returned; a correct one is never early.
constexpr auto SETTLE_TIME = std::chrono::milliseconds(50);

// One line of a capture: the level before its first edge, and the samples at which it flips. The
// samples have to rise strictly, since they go to `AddEdge` in this order.
struct LineSpec {
  BitState initial;
  std::vector<U64> edges;
};

// Lines are added in the order given, so `lines[i]` can be read through `LineChannel(i)`. The
// edges are not published one batch at a time: `Finish` makes them visible together. Callers pass
// an `end` beyond the last edge, as in `sample + 1`.
std::shared_ptr<CaptureData> FinishedCapture(const std::vector<LineSpec>& lines, U64 end,
                                             U32 sample_rate = 1'000'000, U64 trigger = 0) {
  auto capture = std::make_shared<CaptureData>(sample_rate, trigger);
  for (const LineSpec& line : lines) {
    const U32 index =
        capture->AddLine("line" + std::to_string(capture->GetLineCount()), line.initial);
    for (U64 edge : line.edges) capture->AddEdge(index, edge);
  }
  capture->Finish(end);
  return capture;
}

// Gives `first + i * step` for i below `count`. `Spaced(10, 10, 100'000)` therefore ends at
// 1'000'000, and `Spaced(1, 2, 600)` at 1'199.
std::vector<U64> Spaced(U64 first, U64 step, U64 count) {
  std::vector<U64> edges;
  for (U64 i = 0; i < count; ++i) edges.push_back(first + i * step);
  return edges;
}

// An SDK client whose worker runs the body that a test gives it.
class ScriptAnalyzer : public Analyzer2 {
 public:
  // Without an argument the body stays empty. Tests that drive a cursor from their own thread use
  // it that way and start no worker.
  explicit ScriptAnalyzer(std::function<void(ScriptAnalyzer&)> worker_body = {})
      : body(std::move(worker_body)) {}
  // The worker must be stopped here and not later: it runs a virtual method of this class and
  // calls `body`, and both are gone once this destructor has finished and the base's begins.
  ~ScriptAnalyzer() override { KillThread(); }

  void WorkerThread() override {
    // Calling an empty `std::function` throws `std::bad_function_call`, so a worker without a
    // script just returns.
    if (body) body(*this);
  }
  U32 GenerateSimulationData(U64, U32, SimulationChannelDescriptor**) override { return 0; }
  U32 GetMinimumSampleRateHz() override { return 1; }
  const char* GetAnalyzerName() const override { return "script"; }
  bool NeedsRerun() override { return false; }

  std::function<void(ScriptAnalyzer&)> body;
};

// Gives the text and export callbacks empty bodies, so that the tests can create the object and
// exercise the frame, packet, marker and string storage it inherits.
class PlainResults : public AnalyzerResults {
 public:
  void GenerateBubbleText(U64, Channel&, DisplayBase) override {}
  void GenerateExportFile(const char*, DisplayBase, U32) override {}
  void GenerateFrameTabularText(U64, DisplayBase) override {}
  void GeneratePacketTabularText(U64, DisplayBase) override {}
  void GenerateTransactionTabularText(U64, DisplayBase) override {}
};

// The index is the one `AddLine` returned, counted from 0. Nothing checks it here: the
// missing-channel test passes an index without a line on purpose.
Channel LineChannel(U32 index) { return Channel(CaptureData::DEVICE_ID, index); }

// Runs `call` on a thread of its own, so that a test can see whether it blocks.
class Pending {
 public:
  // The new thread may run before this constructor ends, and it uses `done` through `this`. That
  // holds because `done` is declared, and so initialised, before `thread`.
  explicit Pending(std::function<void()> call)
      : thread([this, call = std::move(call)] {
          call();
          // Set after the call has returned, so a false value means that the call is still blocked
          // or has not yet been scheduled. That is why the tests sleep for SETTLE_TIME before they
          // look.
          done.store(true);
        }) {}
  // A joinable `std::thread` that is destroyed ends the program, and the call may still write to
  // the test's locals. Joining first prevents both, but it hangs if the call is never released.
  ~Pending() { Join(); }
  bool Done() const { return done.load(); }
  // Tests join before they read a variable that the call writes by reference, as the join orders
  // that write before the read. The check for `joinable` lets the destructor repeat the join
  // without harm.
  void Join() {
    if (thread.joinable()) thread.join();
  }

 private:
  // Keep this above `thread`: members are initialised in order of declaration, and the thread
  // stores into it.
  std::atomic<bool> done{false};
  std::thread thread;
};

// ---------------------------------------------------------------------------------------------
// Cursor semantics on a finished capture

enum class Op { NEXT_EDGE, MOVE_TO, SAMPLE_OF_NEXT_EDGE, WOULD_CHANGE_BEFORE };

// One action on the cursor and the full state expected afterwards. Queries fill in the state as
// well, which proves that they do not move the cursor.
struct Step {
  Op op;
  // The target sample of MOVE_TO and WOULD_CHANGE_BEFORE. The other two operations take no
  // argument, and their rows hold 0.
  U64 argument;
  U64 sample_after;  // where the cursor stands afterwards
  BitState level_after;
  U64 answer;  // of SAMPLE_OF_NEXT_EDGE (a sample) and WOULD_CHANGE_BEFORE (0 or 1)
};

struct CursorCase {
  const char* name;
  LineSpec line;
  U64 end;
  std::vector<Step> steps;
};

// Each case begins at sample 0 with the line's initial level, and its steps share one cursor. The
// level follows from the parity of the edges passed. With edges at 10, 20, 30 and so on, a move to
// 500'005 passes 50'000 edges and leaves a low line low, while a move to 40'970 passes 4'097, the
// last one right under the cursor, and leaves it high. The jump over every edge passes 9'001 and
// turns a high line low.
const std::vector<CursorCase> CURSOR_CASES = {
    // Edge to edge
    {"next edge visits each transition and flips the level",
     {BIT_LOW, {5, 9, 12}},
     20,
     {{Op::NEXT_EDGE, 0, 5, BIT_HIGH, 0},
      {Op::NEXT_EDGE, 0, 9, BIT_LOW, 0},
      {Op::NEXT_EDGE, 0, 12, BIT_HIGH, 0}}},
    {"sample of next edge does not move the cursor",
     {BIT_HIGH, {5, 9}},
     20,
     {{Op::SAMPLE_OF_NEXT_EDGE, 0, 0, BIT_HIGH, 5},
      {Op::SAMPLE_OF_NEXT_EDGE, 0, 0, BIT_HIGH, 5},
      {Op::NEXT_EDGE, 0, 5, BIT_LOW, 0},
      {Op::SAMPLE_OF_NEXT_EDGE, 0, 5, BIT_LOW, 9}}},
    // Absolute moves
    {"a transition's own sample reads the new level",
     {BIT_LOW, {5, 9}},
     20,
     {{Op::MOVE_TO, 4, 4, BIT_LOW, 0},
      {Op::MOVE_TO, 5, 5, BIT_HIGH, 0},
      {Op::MOVE_TO, 8, 8, BIT_HIGH, 0},
      {Op::MOVE_TO, 9, 9, BIT_LOW, 0},
      {Op::SAMPLE_OF_NEXT_EDGE, 0, 9, BIT_LOW, NO_EDGE}}},
    {"a move before the cursor or onto it stays",
     {BIT_LOW, {5, 9}},
     20,
     {{Op::MOVE_TO, 7, 7, BIT_HIGH, 0},
      {Op::MOVE_TO, 3, 7, BIT_HIGH, 0},
      {Op::MOVE_TO, 7, 7, BIT_HIGH, 0},
      {Op::SAMPLE_OF_NEXT_EDGE, 0, 7, BIT_HIGH, 9}}},
    {"a long jump passes an even number of edges",
     {BIT_LOW, Spaced(10, 10, 100'000)},
     2'000'000,
     {{Op::MOVE_TO, 500'005, 500'005, BIT_LOW, 0},
      {Op::SAMPLE_OF_NEXT_EDGE, 0, 500'005, BIT_LOW, 500'010},
      {Op::NEXT_EDGE, 0, 500'010, BIT_HIGH, 0}}},
    {"a long jump landing on an edge passes it",
     {BIT_LOW, Spaced(10, 10, 100'000)},
     2'000'000,
     {{Op::MOVE_TO, 40'970, 40'970, BIT_HIGH, 0},
      {Op::SAMPLE_OF_NEXT_EDGE, 0, 40'970, BIT_HIGH, 40'980}}},
    {"a jump over every edge",
     {BIT_HIGH, Spaced(3, 7, 9'001)},
     1'000'000,
     {{Op::MOVE_TO, 999'999, 999'999, BIT_LOW, 0},
      {Op::SAMPLE_OF_NEXT_EDGE, 0, 999'999, BIT_LOW, NO_EDGE}}},
    {"an edge at sample 0 comes after the initial level",
     {BIT_HIGH, {0, 4}},
     10,
     {{Op::SAMPLE_OF_NEXT_EDGE, 0, 0, BIT_HIGH, 0},
      {Op::NEXT_EDGE, 0, 0, BIT_LOW, 0},
      {Op::SAMPLE_OF_NEXT_EDGE, 0, 0, BIT_LOW, 4},
      {Op::NEXT_EDGE, 0, 4, BIT_HIGH, 0}}},
    // Would advancing cause a transition
    {"a transition exactly at the sample does not count",
     {BIT_LOW, {5, 9}},
     20,
     {{Op::WOULD_CHANGE_BEFORE, 5, 0, BIT_LOW, 0},
      {Op::WOULD_CHANGE_BEFORE, 6, 0, BIT_LOW, 1},
      {Op::WOULD_CHANGE_BEFORE, 0, 0, BIT_LOW, 0}}},
    {"the edge under the cursor does not count",
     {BIT_LOW, {5, 9}},
     20,
     {{Op::MOVE_TO, 5, 5, BIT_HIGH, 0},
      {Op::WOULD_CHANGE_BEFORE, 6, 5, BIT_HIGH, 0},
      {Op::WOULD_CHANGE_BEFORE, 9, 5, BIT_HIGH, 0},
      {Op::WOULD_CHANGE_BEFORE, 10, 5, BIT_HIGH, 1}}},
    // End of data: the line keeps its last level for ever
    {"after the last edge",
     {BIT_LOW, {5, 9, 12}},
     20,
     {{Op::MOVE_TO, 12, 12, BIT_HIGH, 0},
      {Op::SAMPLE_OF_NEXT_EDGE, 0, 12, BIT_HIGH, NO_EDGE},
      {Op::WOULD_CHANGE_BEFORE, NO_EDGE, 12, BIT_HIGH, 0},
      {Op::MOVE_TO, 1'000'000, 1'000'000, BIT_HIGH, 0},
      {Op::SAMPLE_OF_NEXT_EDGE, 0, 1'000'000, BIT_HIGH, NO_EDGE}}},
    {"a line without edges",
     {BIT_HIGH, {}},
     20,
     {{Op::SAMPLE_OF_NEXT_EDGE, 0, 0, BIT_HIGH, NO_EDGE},
      {Op::WOULD_CHANGE_BEFORE, NO_EDGE, 0, BIT_HIGH, 0},
      {Op::MOVE_TO, 30, 30, BIT_HIGH, 0}}},
};

const char* OpName(Op op) {
  switch (op) {
    case Op::NEXT_EDGE:
      return "AdvanceToNextEdge";
    case Op::MOVE_TO:
      return "AdvanceToAbsPosition";
    case Op::SAMPLE_OF_NEXT_EDGE:
      return "GetSampleOfNextEdge";
    case Op::WOULD_CHANGE_BEFORE:
      return "WouldAdvancingToAbsPositionCauseTransition";
  }
  // Reached for a value outside the enumeration. It keeps every path returning a string, as the
  // result is appended to a trace message.
  return "?";
}

TEST(CursorTest, MovesAndQueriesOnAFinishedCapture) {
  for (const CursorCase& c : CURSOR_CASES) {
    SCOPED_TRACE(c.name);
    ScriptAnalyzer analyzer;
    // The capture has to be attached before a cursor is asked for, since the cursor reads its line
    // from it. It is finished, so the cursor can answer on this thread without a writer.
    HostControl::AttachCapture(analyzer, FinishedCapture({c.line}, c.end));
    Channel channel = LineChannel(0);
    AnalyzerChannelData& cursor = *analyzer.GetAnalyzerChannelData(channel);
    // Checked before any step, because a line with an edge at sample 0 must still begin with its
    // initial level.
    EXPECT_EQ(cursor.GetSampleNumber(), 0u);
    EXPECT_EQ(cursor.GetBitState(), c.line.initial);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      // Puts the step's index and call into the failure text, as the assertions below are shared
      // by all the steps of all the cases.
      SCOPED_TRACE("step " + std::to_string(i) + ": " + OpName(step.op) + "(" +
                   std::to_string(step.argument) + ")");
      switch (step.op) {
        case Op::NEXT_EDGE:
          cursor.AdvanceToNextEdge();
          break;
        case Op::MOVE_TO:
          cursor.AdvanceToAbsPosition(step.argument);
          break;
        case Op::SAMPLE_OF_NEXT_EDGE:
          EXPECT_EQ(cursor.GetSampleOfNextEdge(), step.answer);
          break;
        case Op::WOULD_CHANGE_BEFORE:
          // `answer` is a U64 so that it can also hold a sample. Here it is 0 or 1 and is turned
          // into a bool to match the result.
          EXPECT_EQ(cursor.WouldAdvancingToAbsPositionCauseTransition(step.argument),
                    step.answer != 0);
          break;
      }
      // Run after queries as well as moves, so a query that shifts the cursor fails at its own
      // step and not at a later one.
      EXPECT_EQ(cursor.GetSampleNumber(), step.sample_after);
      EXPECT_EQ(cursor.GetBitState(), step.level_after);
    }
  }
}

// Random walks against a direct count of the edges, across many chunks of the edge store.
TEST(CursorTest, AgreesWithAReferenceOverRandomMoves) {
  // The fixed seed repeats the same walk on each run of a build, so a reported move number can be
  // reached again.
  std::mt19937_64 random(7);
  std::vector<U64> edges;
  U64 sample = 0;
  for (int i = 0; i < 300'000; ++i) {
    // Mostly short gaps, now and then a long idle stretch.
    sample += (random() % 64 == 0) ? 1 + random() % 1'000'000 : 1 + random() % 20;
    // Each gap is at least 1, so the edges rise strictly and the first lies above sample 0. The
    // reference needs the latter: it counts an edge at the position as passed, while a new cursor
    // stands before an edge at sample 0.
    edges.push_back(sample);
  }
  ScriptAnalyzer analyzer;
  HostControl::AttachCapture(analyzer, FinishedCapture({{BIT_LOW, edges}}, sample + 1));
  Channel channel = LineChannel(0);
  AnalyzerChannelData& cursor = *analyzer.GetAnalyzerChannelData(channel);

  U64 position = 0;
  int mismatches = 0;
  int moves = 0;
  // Stopping at the last edge keeps `AdvanceToNextEdge` from being called with no edge left, where
  // it would wait. While `position < sample`, at least one edge lies ahead.
  for (; moves < 200'000 && position < sample; ++moves) {
    // `upper_bound` counts the edges at or before the position, because a transition's own sample
    // already reads the new level. With edges at 5 and 9 and the position at 5, one edge is passed
    // and the next is 9.
    const auto passed =
        static_cast<U64>(std::upper_bound(edges.begin(), edges.end(), position) - edges.begin());
    const U64 expected_next = passed < edges.size() ? edges[passed] : NO_EDGE;
    switch (random() % 4) {
      case 0:
        cursor.AdvanceToNextEdge();
        position = expected_next;
        break;
      case 1:
        // Usually a step below 200 samples, now and then one below 100'000 that skips many edges
        // at once. A step of 0 is possible and must leave the cursor where it is.
        position += random() % (random() % 64 == 0 ? 100'000 : 200);
        cursor.AdvanceToAbsPosition(position);
        break;
      case 2:
        mismatches += cursor.GetSampleOfNextEdge() != expected_next;
        break;
      default: {
        // The target lies up to 99 samples ahead. The comparison below is strict, as an edge
        // exactly on the target does not count as a transition on the way there.
        const U64 target = position + random() % 100;
        mismatches +=
            cursor.WouldAdvancingToAbsPositionCauseTransition(target) != (expected_next < target);
      }
    }
    // Counted again because the move may have changed the position. The count taken before the
    // move no longer gives the level.
    const auto now_passed =
        static_cast<U64>(std::upper_bound(edges.begin(), edges.end(), position) - edges.begin());
    // The line starts low, so an odd number of passed edges leaves it high.
    const BitState expected_level = (now_passed % 2 == 1) ? BIT_HIGH : BIT_LOW;
    mismatches += cursor.GetSampleNumber() != position;
    mismatches += cursor.GetBitState() != expected_level;
    // The first disagreement ends the walk. The cursor and the reference could stay apart from
    // there on, and up to 200'000 further failures would hide the move that matters.
    if (mismatches != 0) {
      ADD_FAILURE() << "cursor disagrees with the reference at move " << moves << ", sample "
                    << position;
      break;
    }
  }
  EXPECT_GT(moves, 10'000);  // the walk covered the line in many steps, not a few long jumps
}

// Samples past 32 bits: edges are stored as their low 32 bits with the high bits as runs, so the
// walk crosses many such runs, lands on edges just before and just after a 2^32 boundary, and
// jumps over whole runs.
TEST(CursorTest, AgreesWithAReferenceAcrossTheHighBitsOfTheSamples) {
  constexpr U64 WRAP = U64{1} << 32;
  std::mt19937_64 random(11);
  std::vector<U64> edges;
  // Three samples below the boundary, so the first pass through the loop places edges at 2^32 - 1
  // and 2^32.
  U64 sample = WRAP - 3;
  for (int i = 0; i < 100'000; ++i) {
    if (i % 5000 == 0) {
      // Both sides of the next boundary, then a gap of up to three boundaries.
      const U64 boundary = (sample / WRAP + 1) * WRAP;
      edges.push_back(boundary - 1);
      edges.push_back(boundary);
      // The gap may be 0. The next edge still lies above the boundary, because at least 1 is added
      // before it is stored.
      sample = boundary + random() % (3 * WRAP);
    }
    sample += 1 + random() % 20;
    edges.push_back(sample);
  }
  auto capture = FinishedCapture({{BIT_HIGH, edges}}, sample + 1);
  // The count is asserted first, since the loop below reads the capture with each index of
  // `edges`.
  ASSERT_EQ(capture->GetEdgeCount(0), edges.size());
  std::size_t wrong_edges = 0;
  // Reads the stored edges directly before a cursor is involved, so an error in rebuilding the
  // high bits shows apart from an error in moving. Counting the wrong ones gives one failure
  // instead of thousands.
  for (std::size_t i = 0; i < edges.size(); ++i) wrong_edges += capture->GetEdge(0, i) != edges[i];
  EXPECT_EQ(wrong_edges, 0u);

  ScriptAnalyzer analyzer;
  HostControl::AttachCapture(analyzer, capture);
  Channel channel = LineChannel(0);
  AnalyzerChannelData& cursor = *analyzer.GetAnalyzerChannelData(channel);
  U64 position = 0;
  int moves = 0;
  // As in the walk above, the loop ends at the last edge, so `AdvanceToNextEdge` is not called
  // when no edge is left to reach.
  for (; moves < 200'000 && position < sample; ++moves) {
    const auto passed =
        static_cast<U64>(std::upper_bound(edges.begin(), edges.end(), position) - edges.begin());
    const U64 expected_next = passed < edges.size() ? edges[passed] : NO_EDGE;
    bool agrees = true;
    switch (random() % 4) {
      case 0:
        cursor.AdvanceToNextEdge();
        position = expected_next;
        break;
      case 1:
        // About one move in 256 may go almost 2 * 2^32 samples and so pass whole runs of high
        // bits. The rest stay below 30 samples, which keeps the cursor near single edges.
        position += random() % (random() % 256 == 0 ? 2 * WRAP : 30);
        cursor.AdvanceToAbsPosition(position);
        break;
      case 2:
        agrees = cursor.GetSampleOfNextEdge() == expected_next;
        break;
      default: {
        const U64 target = position + random() % 30;
        agrees =
            cursor.WouldAdvancingToAbsPositionCauseTransition(target) == (expected_next < target);
      }
    }
    const auto now_passed =
        static_cast<U64>(std::upper_bound(edges.begin(), edges.end(), position) - edges.begin());
    // This line starts high, so the parity reads the other way round from the walk above: an odd
    // count is low.
    const BitState expected_level = (now_passed % 2 == 1) ? BIT_LOW : BIT_HIGH;
    if (!agrees || cursor.GetSampleNumber() != position || cursor.GetBitState() != expected_level) {
      ADD_FAILURE() << "cursor disagrees with the reference at move " << moves << ", sample "
                    << position;
      break;
    }
  }
  EXPECT_GT(moves, 10'000);
}

TEST(CursorTest, AMissingChannelReadsAsAQuietLowLine) {
  // The handler is shared by the process and not tied to an analyzer. An empty one keeps the
  // expected reports quiet, and it is replaced at the end so that later tests do not inherit it.
  HostControl::SetAssertHandler([](const std::string&) {});
  // Drains reports left by earlier tests. Without this, the exact count for the first channel
  // could be wrong.
  HostControl::TakeAssertReports();
  ScriptAnalyzer analyzer;
  // The one real line starts high and has an edge. A missing channel that was wrongly mapped to it
  // would fail both the level check and the edge check.
  HostControl::AttachCapture(analyzer, FinishedCapture({{BIT_HIGH, {4}}}, 10));
  // Three ways to miss: an index with no line, another device, and the right device and index but
  // an analog channel.
  const Channel missing[] = {LineChannel(3), Channel(CaptureData::DEVICE_ID + 1, 0),
                             Channel(CaptureData::DEVICE_ID, 0, ANALOG_CHANNEL)};
  for (Channel channel : missing) {
    SCOPED_TRACE(std::to_string(channel.device_id) + "/" + std::to_string(channel.channel_index));
    AnalyzerChannelData& cursor = *analyzer.GetAnalyzerChannelData(channel);
    EXPECT_EQ(cursor.GetBitState(), BIT_LOW);
    EXPECT_EQ(cursor.GetSampleOfNextEdge(), NO_EDGE);
    EXPECT_FALSE(cursor.WouldAdvancingToAbsPositionCauseTransition(NO_EDGE));
    // Taking the reports also empties the list, so each channel is checked for exactly one report
    // of its own.
    const std::vector<std::string> reports = HostControl::TakeAssertReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("GetAnalyzerChannelData"), std::string::npos) << reports[0];
  }
  HostControl::SetAssertHandler({});
}

// ---------------------------------------------------------------------------------------------
// Cursor queries on a live capture wait only until the answer is known

TEST(LiveCursorTest, QueriesWaitOnlyUntilTheAnswerIsKnown) {
  auto capture = std::make_shared<CaptureData>(1'000'000);
  capture->AddLine("clock", BIT_LOW);
  capture->AddEdge(0, 5);
  // A horizon of 10 means that every edge below sample 10 is known. Whether one lies at 10 or
  // later is still open.
  capture->Publish(10);
  ScriptAnalyzer analyzer;
  HostControl::AttachCapture(analyzer, capture);
  Channel channel = LineChannel(0);
  AnalyzerChannelData& cursor = *analyzer.GetAnalyzerChannelData(channel);

  // Known without more data: the published edge, and no edge below the horizon.
  EXPECT_EQ(cursor.GetSampleOfNextEdge(), 5u);
  cursor.AdvanceToNextEdge();
  // The cursor stands at 5 and the target equals the horizon. That is enough, as an edge at 10
  // itself would not count.
  EXPECT_FALSE(cursor.WouldAdvancingToAbsPositionCauseTransition(10));
  // Sample 9 is the furthest position reachable now: the level at a position is settled once the
  // horizon lies beyond it.
  cursor.AdvanceToAbsPosition(9);
  EXPECT_EQ(cursor.GetBitState(), BIT_HIGH);

  {
    // Past the horizon the answer waits for the writer; a raised horizon answers it.
    bool would_change = true;
    Pending query([&] { would_change = cursor.WouldAdvancingToAbsPositionCauseTransition(20); });
    std::this_thread::sleep_for(SETTLE_TIME);
    EXPECT_FALSE(query.Done());
    capture->Publish(20);
    // Returns once the query has been answered, and makes its write to `would_change` visible
    // here. If the raised horizon did not wake the query, the test would hang at this point.
    query.Join();
    EXPECT_FALSE(would_change);
  }
  {
    // The next edge is unknown until one arrives.
    U64 next = 0;
    Pending query([&] { next = cursor.GetSampleOfNextEdge(); });
    std::this_thread::sleep_for(SETTLE_TIME);
    EXPECT_FALSE(query.Done());
    capture->AddEdge(0, 30);
    capture->Publish(25);  // the edge lies past the horizon and still becomes visible
    query.Join();
    EXPECT_EQ(next, 30u);
  }
  {
    // A move past the horizon waits until the line is known through the target.
    Pending move([&] { cursor.AdvanceToAbsPosition(40); });
    std::this_thread::sleep_for(SETTLE_TIME);
    EXPECT_FALSE(move.Done());
    // A move needs a horizon one past its target, because an edge at 40 would change the level
    // read there. The query further up needed just its target, 20. The edge at 30 is passed on the
    // way, so the line ends low.
    capture->Publish(41);
    move.Join();
    EXPECT_EQ(cursor.GetSampleNumber(), 40u);
    EXPECT_EQ(cursor.GetBitState(), BIT_LOW);
  }
  {
    // Once finished, no edge is left.
    U64 next = 0;
    Pending query([&] { next = cursor.GetSampleOfNextEdge(); });
    std::this_thread::sleep_for(SETTLE_TIME);
    EXPECT_FALSE(query.Done());
    // Finishing settles the query without a new edge: nothing can follow, so the answer becomes
    // NO_EDGE.
    capture->Finish(50);
    query.Join();
    EXPECT_EQ(next, NO_EDGE);
  }
}

// A worker walks a clock line edge by edge and reads a data line at every clock edge while the
// host appends and publishes both lines in batches from another thread.
TEST(LiveCursorTest, AWorkerWalksACaptureThatGrowsUnderIt) {
  constexpr U64 CLOCK_EDGES = 200'000;
  // Not a multiple of three, so successive batches end at different places in the data line's
  // pattern. 200 full batches cover 199'400 edges, and the last 600 become visible through
  // `Finish`.
  constexpr U64 BATCH = 997;
  // The data line changes at every third clock edge's sample, so at clock edge k it reads the
  // parity of the number of multiples of three up to k.
  const auto clock_edge = [](U64 k) { return 10 + 4 * k; };
  // At k = 0 to 2 the data line has changed once and is high. At k = 3 it has changed twice and is
  // low again.
  const auto data_level = [](U64 k) { return (k / 3 + 1) % 2 == 1 ? BIT_HIGH : BIT_LOW; };

  auto capture = std::make_shared<CaptureData>(24'000'000);
  capture->AddLine("clock", BIT_LOW);
  capture->AddLine("data", BIT_LOW);
  // The first edge is to come at sample 10, so with this horizon the worker has to wait from its
  // first call.
  capture->Publish(1);

  // This and `wrong_levels` are plain variables written by the worker. The test reads them after
  // the analysis has been stopped.
  std::vector<U64> seen_samples;
  U64 wrong_levels = 0;
  ScriptAnalyzer analyzer([&](ScriptAnalyzer& self) {
    Channel clock_channel = LineChannel(0);
    Channel data_channel = LineChannel(1);
    AnalyzerChannelData* clock = self.GetAnalyzerChannelData(clock_channel);
    AnalyzerChannelData* data = self.GetAnalyzerChannelData(data_channel);
    // The loop has no exit of its own. At the end of the finished capture `AdvanceToNextEdge`
    // waits, and stopping the analysis ends the worker from inside that call.
    for (;;) {
      clock->AdvanceToNextEdge();
      // Taken before the push, so it is the index of the clock edge the cursor has just reached.
      const U64 k = seen_samples.size();
      seen_samples.push_back(clock->GetSampleNumber());
      // A data edge on the clock edge's own sample counts as passed, so at k = 3 the level read is
      // already the new one. The move may also have to wait for the data line to be published that
      // far.
      data->AdvanceToAbsPosition(clock->GetSampleNumber());
      wrong_levels += data->GetBitState() != data_level(k);
      self.ReportProgress(clock->GetSampleNumber());
      self.CheckIfThreadShouldExit();
    }
  });
  HostControl::AttachCapture(analyzer, capture);
  HostControl::StartAnalysis(analyzer);

  std::thread writer([&] {
    for (U64 k = 0; k < CLOCK_EDGES; ++k) {
      capture->AddEdge(0, clock_edge(k));
      if (k % 3 == 0) capture->AddEdge(1, clock_edge(k));
      // One past the clock edge, so that the edge and a data edge on the same sample lie below the
      // horizon. The first batch ends at k = 996, sample 3'994, and publishes 3'995.
      if (k % BATCH == BATCH - 1) capture->Publish(clock_edge(k) + 1);
    }
    capture->Finish(clock_edge(CLOCK_EDGES));
  });
  writer.join();
  // The writer is done, but the worker may lag behind it. This waits until it has used up the
  // capture, and without it the progress and the count below would be read too early.
  EXPECT_TRUE(HostControl::WaitUntilCaptureConsumed(analyzer));
  EXPECT_EQ(HostControl::GetReportedProgress(analyzer), clock_edge(CLOCK_EDGES - 1));
  HostControl::StopAnalysis(analyzer);

  // Has to hold before the loop, which indexes `seen_samples` up to CLOCK_EDGES.
  ASSERT_EQ(seen_samples.size(), CLOCK_EDGES);
  U64 wrong_samples = 0;
  for (U64 k = 0; k < CLOCK_EDGES; ++k) wrong_samples += seen_samples[k] != clock_edge(k);
  EXPECT_EQ(wrong_samples, 0u);
  EXPECT_EQ(wrong_levels, 0u);
}

// ---------------------------------------------------------------------------------------------
// The worker's start and stop

TEST(WorkerTest, AWorkerAtTheEndOfAFinishedCaptureHasConsumedItAndStopsOnKill) {
  std::atomic<U64> edges_seen{0};
  std::atomic<bool> returned_from_end{false};
  ScriptAnalyzer analyzer([&](ScriptAnalyzer& self) {
    Channel channel = LineChannel(0);
    AnalyzerChannelData* cursor = self.GetAnalyzerChannelData(channel);
    // The capture has 600 edges, so call 601 finds none and waits. The bound leaves a way out: an
    // `AdvanceToNextEdge` that returned at the end would let the loop finish and set
    // `returned_from_end`.
    for (U64 i = 0; i < 1'000; ++i) {
      cursor->AdvanceToNextEdge();
      edges_seen.store(i + 1);
    }
    returned_from_end.store(true);
  });
  HostControl::AttachCapture(analyzer, FinishedCapture({{BIT_LOW, Spaced(1, 2, 600)}}, 2'000));
  HostControl::StartAnalysis(analyzer);

  EXPECT_TRUE(HostControl::WaitUntilCaptureConsumed(analyzer));
  EXPECT_EQ(edges_seen.load(), 600u);  // the last edge was reached before the worker waited
  // Consumed does not mean ended: the worker is still alive, waiting inside its call for an edge.
  EXPECT_TRUE(HostControl::IsAnalysisRunning(analyzer));
  analyzer.KillThread();
  EXPECT_FALSE(HostControl::IsAnalysisRunning(analyzer));
  // The kill unwinds the worker out of its waiting call, so the code after the loop does not run.
  EXPECT_FALSE(returned_from_end.load());
  analyzer.KillThread();  // a second time does nothing
}

TEST(WorkerTest, CheckIfThreadShouldExitDoesNotReturnOnceEnded) {
  std::atomic<U64> spins{0};
  std::atomic<bool> left_loop{false};
  ScriptAnalyzer analyzer([&](ScriptAnalyzer& self) {
    for (int i = 0; i < 1'000'000'000; ++i) {
      // The check comes before the count, so a call that returned after the kill would show as
      // further spins.
      self.CheckIfThreadShouldExit();
      spins.fetch_add(1);
    }
    // Set if the loop runs to its bound, which would mean that the kill did not end the worker.
    left_loop.store(true);
  });
  HostControl::AttachCapture(analyzer, FinishedCapture({{BIT_LOW, {}}}, 10));
  HostControl::StartAnalysis(analyzer);
  while (spins.load() == 0) std::this_thread::yield();
  analyzer.KillThread();
  EXPECT_FALSE(HostControl::IsAnalysisRunning(analyzer));
  EXPECT_FALSE(left_loop.load());
  // Taken after `KillThread` has returned and compared after a pause: a worker still spinning
  // would have raised the count by then.
  const U64 spins_at_stop = spins.load();
  std::this_thread::sleep_for(SETTLE_TIME);
  EXPECT_EQ(spins.load(), spins_at_stop);
}

TEST(WorkerTest, AWorkerWaitingForLiveDataStopsOnKill) {
  auto capture = std::make_shared<CaptureData>(1'000'000);
  capture->AddLine("clock", BIT_LOW);
  capture->AddEdge(0, 3);
  capture->Publish(4);
  std::atomic<U64> edges_seen{0};
  ScriptAnalyzer analyzer([&](ScriptAnalyzer& self) {
    Channel channel = LineChannel(0);
    AnalyzerChannelData* cursor = self.GetAnalyzerChannelData(channel);
    for (;;) {
      cursor->AdvanceToNextEdge();
      edges_seen.fetch_add(1);
    }
  });
  HostControl::AttachCapture(analyzer, capture);
  HostControl::StartAnalysis(analyzer);
  while (edges_seen.load() == 0) std::this_thread::yield();
  // The first edge has been counted. The pause gives the worker time to enter its wait for a
  // second one, which is the state the stop is meant to interrupt.
  std::this_thread::sleep_for(SETTLE_TIME);
  HostControl::StopAnalysis(analyzer);
  EXPECT_FALSE(HostControl::IsAnalysisRunning(analyzer));
  // The interrupted call did not return to the loop, or the count would be 2.
  EXPECT_EQ(edges_seen.load(), 1u);
}

TEST(WorkerTest, TheDestructorStopsARunningWorker) {
  // Declared outside the inner scope because the worker writes to it, and the worker lives until
  // the analyzer is destroyed at the end of that scope.
  std::atomic<bool> waiting{false};
  {
    ScriptAnalyzer analyzer([&](ScriptAnalyzer& self) {
      Channel channel = LineChannel(0);
      AnalyzerChannelData* cursor = self.GetAnalyzerChannelData(channel);
      waiting.store(true);
      for (;;) cursor->AdvanceToNextEdge();
    });
    HostControl::AttachCapture(analyzer, FinishedCapture({{BIT_LOW, {2}}}, 5));
    HostControl::StartAnalysis(analyzer);
    // Makes sure the worker is waiting at the end of the data before the scope closes, so the
    // destructor meets a running worker and not one yet to begin.
    EXPECT_TRUE(HostControl::WaitUntilCaptureConsumed(analyzer));
  }
  EXPECT_TRUE(waiting.load());
  // Never started: stopping is harmless, and waiting for it reports nothing consumed.
  ScriptAnalyzer idle;
  idle.KillThread();
  HostControl::StopAnalysis(idle);
  EXPECT_FALSE(HostControl::IsAnalysisRunning(idle));
  EXPECT_FALSE(HostControl::WaitUntilCaptureConsumed(idle));
}

struct EndingCase {
  const char* name;
  std::function<void(ScriptAnalyzer&)> body;
  // What `WaitUntilCaptureConsumed` must return: true for a worker that returned or was ended by a
  // kill, false for one that let an exception escape.
  bool consumed_result;
};

const std::vector<EndingCase> ENDING_CASES = {
    {"returning from WorkerThread counts as done", [](ScriptAnalyzer&) {}, true},
    {"an escaping exception is caught and reported",
     [](ScriptAnalyzer&) { throw std::runtime_error("worker fault"); }, false},
    {"an escaping non-standard exception is caught and reported", [](ScriptAnalyzer&) { throw 42; },
     false},
    {"KillThread from the worker itself ends it at its next check",
     [](ScriptAnalyzer& self) {
       // Called on the worker's own thread, this has to return instead of waiting for the worker
       // to end. The end comes with the next check.
       self.KillThread();
       self.CheckIfThreadShouldExit();
       // Turns a check that wrongly returns into an escaping exception, which makes the result
       // false where true is expected.
       throw std::runtime_error("CheckIfThreadShouldExit returned");
     },
     true},
};

TEST(WorkerTest, HowAWorkerEndsDecidesWhatWaitUntilCaptureConsumedReports) {
  for (const EndingCase& c : ENDING_CASES) {
    SCOPED_TRACE(c.name);
    ScriptAnalyzer analyzer(c.body);
    HostControl::AttachCapture(analyzer, FinishedCapture({{BIT_LOW, {2}}}, 5));
    HostControl::StartAnalysis(analyzer);
    EXPECT_EQ(HostControl::WaitUntilCaptureConsumed(analyzer), c.consumed_result);
    HostControl::StopAnalysis(analyzer);
    EXPECT_FALSE(HostControl::IsAnalysisRunning(analyzer));
  }
}

// The host library's own diagnostics go to the host program's handler, not to standard error.
TEST(WorkerTest, HostDiagnosticsReachTheDiagnosticHandler) {
  const struct {
    const char* name;
    std::function<void(ScriptAnalyzer&)> body;
    bool attach_capture;
    std::string diagnostic;
  } cases[] = {
      {"an escaping exception", [](ScriptAnalyzer&) { throw std::runtime_error("worker fault"); },
       true, "the analyzer's worker ended with an exception: worker fault"},
      {"an escaping non-standard exception", [](ScriptAnalyzer&) { throw 42; }, true,
       "the analyzer's worker ended with an unknown exception"},
      {"a start without a capture", [](ScriptAnalyzer&) {}, false,
       "an analysis was started without a capture attached"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler may run on the worker's thread or on the thread that starts the analysis, so
    // additions to the list are locked.
    std::mutex mutex;
    std::vector<std::string> diagnostics;
    // The handler holds references to locals of this loop pass, so it must be removed before they
    // go out of scope.
    HostControl::SetDiagnosticHandler([&](const std::string& message) {
      std::lock_guard<std::mutex> lock(mutex);
      diagnostics.push_back(message);
    });
    {
      ScriptAnalyzer analyzer(c.body);
      if (c.attach_capture) {
        HostControl::AttachCapture(analyzer, FinishedCapture({{BIT_LOW, {2}}}, 5));
      }
      HostControl::StartAnalysis(analyzer);
      // False in all three cases. Without a capture nothing can be consumed, and the call must
      // still return.
      EXPECT_FALSE(HostControl::WaitUntilCaptureConsumed(analyzer));
      HostControl::StopAnalysis(analyzer);
    }
    // Comes after the inner scope, so the worker has been stopped and a diagnostic from its end
    // has still reached this handler.
    HostControl::SetDiagnosticHandler(nullptr);
    // Compares the whole list, so a repeated or an additional diagnostic fails as well as a wrong
    // text.
    EXPECT_EQ(diagnostics, std::vector<std::string>{c.diagnostic});
  }
}

TEST(WorkerTest, ARestartGivesFreshCursorsAndTheHostAnswersFromTheCapture) {
  std::vector<U64> first_edges;
  ScriptAnalyzer analyzer([&](ScriptAnalyzer& self) {
    EXPECT_EQ(self.GetSampleRate(), 12'000'000u);
    EXPECT_EQ(self.GetTriggerSample(), 77u);
    EXPECT_EQ(self.GetSimulationSampleRate(), 2'000'000u);
    Channel channel = LineChannel(0);
    AnalyzerChannelData* cursor = self.GetAnalyzerChannelData(channel);
    // The line has edges at 8 and 9. A fresh cursor reaches 8 in both runs, while one kept from
    // the first run would go on to 9.
    cursor->AdvanceToNextEdge();
    first_edges.push_back(cursor->GetSampleNumber());
    self.ReportProgress(cursor->GetSampleNumber());
  });
  std::vector<U64> progress;
  HostControl::SetProgressHandler(analyzer, [&](U64 sample) { progress.push_back(sample); });
  HostControl::SetSimulationSampleRate(analyzer, 2'000'000);
  HostControl::AttachCapture(analyzer, FinishedCapture({{BIT_LOW, {8, 9}}}, 20, 12'000'000, 77));
  // The second start follows without a stop in between. The first worker has returned by itself,
  // which counts as consumed.
  for (int run = 0; run < 2; ++run) {
    HostControl::StartAnalysis(analyzer);
    EXPECT_TRUE(HostControl::WaitUntilCaptureConsumed(analyzer));
  }
  HostControl::StopAnalysis(analyzer);
  EXPECT_EQ(first_edges, (std::vector<U64>{8, 8}));
  EXPECT_EQ(progress, (std::vector<U64>{8, 8}));
  EXPECT_EQ(HostControl::GetReportedProgress(analyzer), 8u);
}

TEST(WorkerTest, RegisteredObjectsComeBack) {
  ScriptAnalyzer analyzer;
  PlainResults results;
  EXPECT_EQ(HostControl::GetResults(analyzer), nullptr);
  EXPECT_EQ(HostControl::GetSettings(analyzer), nullptr);
  analyzer.SetAnalyzerResults(&results);
  // Called after the registration, as a default that cleared or replaced the pointer would show in
  // the next check.
  analyzer.SetupResults();  // the base's default leaves the registration alone
  EXPECT_EQ(HostControl::GetResults(analyzer), &results);
}

// ---------------------------------------------------------------------------------------------
// The results store

// Every field of frame i is a function of i, so a torn or misplaced frame shows.
Frame NumberedFrame(U64 i) {
  Frame frame;
  frame.first_sample = i;
  frame.last_sample = 2 * i + 1;
  frame.first_data = ~i;
  frame.second_data = i * 0x9E3779B97F4A7C15ull;
  frame.type = static_cast<U8>(i);
  // The second byte of i. Frame 300 gets type 44 and flags 1, so these two fields together repeat
  // after 65'536 frames, while `first_sample` tells all of them apart.
  frame.flags = static_cast<U8>(i >> 8);
  return frame;
}

bool IsNumberedFrame(const Frame& frame, U64 i) {
  const Frame expected = NumberedFrame(i);
  return frame.first_sample == expected.first_sample && frame.last_sample == expected.last_sample &&
         frame.first_data == expected.first_data && frame.second_data == expected.second_data &&
         frame.type == expected.type && frame.flags == expected.flags;
}

TEST(ResultsTest, AReaderSeesOnlyCommittedWholeFrames) {
  constexpr U64 FRAMES = 300'000;
  // FRAMES has to be a multiple of this. The last commit then covers all frames, and without that
  // the reader's loop would wait for a count that does not come.
  constexpr U64 COMMIT_EVERY = 3;
  PlainResults results;
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (U64 i = 0; i < FRAMES; ++i) {
      EXPECT_EQ(results.AddFrame(NumberedFrame(i)), i);
      // Commits after frames 2, 5, 8 and so on, so the counts a reader may see are 0, 3, 6 and
      // further multiples of three.
      if (i % COMMIT_EVERY == COMMIT_EVERY - 1) results.CommitResults();
    }
    writing.store(false);
  });

  U64 previous_count = 0;
  U64 uncommitted_counts = 0;
  U64 shrinking_counts = 0;
  U64 bad_frames = 0;
  std::mt19937_64 random(3);
  // Goes on after the writer has finished until the full count has been seen, so the final commit
  // is checked too.
  while (writing.load() || previous_count < FRAMES) {
    const U64 count = results.GetNumFrames();
    uncommitted_counts += count % COMMIT_EVERY != 0;
    shrinking_counts += count < previous_count;
    previous_count = count;
    // With no frames, `count - 1` would wrap round and the remainder by `count` would divide by
    // zero.
    if (count == 0) continue;
    // The newest committed frame is the one closest to what the writer is doing. The random one
    // below checks that older frames stay intact while the store grows.
    bad_frames += !IsNumberedFrame(results.GetFrame(count - 1), count - 1);
    const U64 any = random() % count;
    bad_frames += !IsNumberedFrame(results.GetFrame(any), any);
  }
  writer.join();
  EXPECT_EQ(uncommitted_counts, 0u);
  EXPECT_EQ(shrinking_counts, 0u);
  EXPECT_EQ(bad_frames, 0u);
  EXPECT_EQ(results.GetNumFrames(), FRAMES);
}

TEST(ResultsTest, FramesStartZeroAndReadsAreCounted) {
  // Has no initialiser, so the zeros checked here come from `Frame` itself.
  const Frame blank;
  EXPECT_EQ(blank.first_sample, 0u);
  EXPECT_EQ(blank.last_sample, 0u);
  EXPECT_EQ(blank.first_data, 0u);
  EXPECT_EQ(blank.second_data, 0u);
  EXPECT_EQ(blank.type, 0u);
  EXPECT_EQ(blank.flags, 0u);

  PlainResults results;
  results.AddFrame(NumberedFrame(0));
  results.AddFrame(NumberedFrame(1));
  EXPECT_EQ(results.GetNumFrames(), 0u);  // added, not yet committed
  results.CommitResults();
  EXPECT_EQ(results.GetNumFrames(), 2u);
  EXPECT_TRUE(IsNumberedFrame(results.GetFrame(1), 1));
  EXPECT_TRUE(IsNumberedFrame(results.GetFrame(0), 0));
  EXPECT_TRUE(IsNumberedFrame(results.GetFrame(1), 1));
  // Counts reads and not distinct frames: frame 1 was read twice and frame 0 once.
  EXPECT_EQ(HostControl::GetFrameReadCount(results), 3u);
}

#ifdef KORVEL_CHECKED
TEST(ResultsDeathTest, ReadingAnUncommittedFrameAbortsInCheckedBuilds) {
  // This style runs the child by starting the test program anew instead of continuing from a bare
  // fork, which suits a program whose other tests start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PlainResults results;
  results.AddFrame(NumberedFrame(0));
  EXPECT_DEATH(results.GetFrame(0), "GetFrame");
}
#endif

// A script of the worker's calls: F adds a frame, P closes the packet.
struct PacketCase {
  const char* name;
  // Characters other than F and P are skipped, so the spaces are there for the reader.
  const char* script;
  std::vector<U64> close_results;    // what each P returned
  std::vector<U64> packet_of_frame;  // GetPacketContainingFrameSequential of each frame
};

// In the first script, the opening P closes an empty packet and returns NO_INDEX. Three frames and
// a P form packet 0, and one frame and a P form packet 1. In the last script, frame 2 comes after
// the final P, so it is committed but belongs to no packet.
const std::vector<PacketCase> PACKET_CASES = {
    {"the empty first packet takes no id", "P FFF P F P", {NO_INDEX, 0, 1}, {0, 0, 0, 1}},
    {"frames before the first close form packet 0", "FF P", {0}, {0, 0}},
    {"empty packets between take no id", "F P P P F P", {0, NO_INDEX, NO_INDEX, 1}, {0, 1}},
    {"frames of the open packet lie in none", "P FF P F", {NO_INDEX, 0}, {0, 0, NO_INDEX}},
};

TEST(ResultsTest, PacketIdsCountOnlyPacketsWithFrames) {
  for (const PacketCase& c : PACKET_CASES) {
    SCOPED_TRACE(c.name);
    PlainResults results;
    std::vector<U64> closes;
    for (const char* step = c.script; *step != '\0'; ++step) {
      if (*step == 'F') results.AddFrame(Frame{});
      if (*step == 'P') closes.push_back(results.CommitPacketAndStartNewPacket());
    }
    EXPECT_TRUE(HostControl::GetPackets(results).empty());  // closed, not yet committed
    // Closing a packet numbers it, and the commit is what makes it visible to readers. The lookups
    // below need both.
    results.CommitResults();
    EXPECT_EQ(closes, c.close_results);
    std::vector<U64> ascending;
    for (U64 i = 0; i < c.packet_of_frame.size(); ++i) {
      ascending.push_back(results.GetPacketContainingFrameSequential(i));
    }
    EXPECT_EQ(ascending, c.packet_of_frame);
    std::vector<U64> descending(c.packet_of_frame.size());
    // Asks in falling order, as an answer must not depend on the frame asked before. The index is
    // unsigned, so it is tested before it is decremented: the body sees size - 1 down to 0.
    for (U64 i = c.packet_of_frame.size(); i-- > 0;) {
      descending[i] = results.GetPacketContainingFrameSequential(i);
    }
    EXPECT_EQ(descending, c.packet_of_frame);
    // One past the last frame is a valid question with the answer NO_INDEX.
    EXPECT_EQ(results.GetPacketContainingFrameSequential(c.packet_of_frame.size()), NO_INDEX);
  }
}

TEST(ResultsTest, PacketLookupsAgreeWithTheRangesInAnyOrder) {
  PlainResults results;
  std::mt19937_64 random(11);
  std::vector<U64> expected;
  U64 id = 0;
  // An empty packet adds nothing to `expected`, so the loop can end just after a packet with
  // frames. The last packet therefore closes on the last frame, which the final check relies on.
  while (expected.size() < 200'000) {
    const U64 size = random() % 5;  // empty packets included
    for (U64 i = 0; i < size; ++i) {
      results.AddFrame(Frame{});
      expected.push_back(id);
    }
    const U64 closed = results.CommitPacketAndStartNewPacket();
    EXPECT_EQ(closed, size == 0 ? NO_INDEX : id);
    // An empty packet uses up no id, so `id` ends as the number of packets with frames.
    if (size != 0) ++id;
  }
  results.CommitResults();
  const std::vector<HostControl::PacketRange> packets = HostControl::GetPackets(results);
  ASSERT_EQ(packets.size(), id);
  U64 wrong = 0;
  // Rising order first, then random order on the same object, so the random lookups also start
  // from wherever the earlier ones left off.
  for (U64 i = 0; i < expected.size(); ++i) {
    wrong += results.GetPacketContainingFrameSequential(i) != expected[i];
  }
  for (int i = 0; i < 100'000; ++i) {
    const U64 frame = random() % expected.size();
    wrong += results.GetPacketContainingFrameSequential(frame) != expected[frame];
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(packets.back().last_frame, expected.size() - 1);
}

TEST(ResultsTest, MarkersAreKeptPerChannelOnceCommitted) {
  PlainResults results;
  Channel clock = LineChannel(2);
  Channel enable = LineChannel(3);
  results.AddMarker(10, AnalyzerResults::MARKER_UP_ARROW, clock);
  results.AddMarker(12, AnalyzerResults::MARKER_ERROR_SQUARE, enable);
  results.AddMarker(14, AnalyzerResults::MARKER_DOWN_ARROW, clock);
  EXPECT_TRUE(HostControl::GetMarkers(results, clock).empty());
  results.CommitResults();
  results.AddMarker(16, AnalyzerResults::MARKER_UP_ARROW, clock);  // after the commit

  const std::vector<HostControl::Marker> on_clock = HostControl::GetMarkers(results, clock);
  ASSERT_EQ(on_clock.size(), 2u);
  EXPECT_EQ(on_clock[0].sample, 10u);
  EXPECT_EQ(on_clock[0].type, AnalyzerResults::MARKER_UP_ARROW);
  EXPECT_EQ(on_clock[1].sample, 14u);
  EXPECT_EQ(on_clock[1].type, AnalyzerResults::MARKER_DOWN_ARROW);
  const std::vector<HostControl::Marker> on_enable = HostControl::GetMarkers(results, enable);
  ASSERT_EQ(on_enable.size(), 1u);
  EXPECT_EQ(on_enable[0].type, AnalyzerResults::MARKER_ERROR_SQUARE);
  // A channel that has no markers gives an empty list.
  EXPECT_TRUE(HostControl::GetMarkers(results, LineChannel(0)).empty());

  // Added as 1 and then 0, so the check shows that the order of addition is kept and not sorted by
  // index.
  results.AddChannelBubblesWillAppearOn(LineChannel(1));
  results.AddChannelBubblesWillAppearOn(LineChannel(0));
  EXPECT_EQ(HostControl::GetBubbleChannels(results),
            (std::vector<Channel>{LineChannel(1), LineChannel(0)}));
}

// Markers are stored as steps from the line's previous one: samples in any order and at any
// distance come back as they were added.
TEST(ResultsTest, MarkersKeepTheirSamplesInAnyOrderAndAtAnyDistance) {
  struct MarkerCase {
    const char* name;
    std::vector<U64> samples;
  };
  constexpr U64 FAR = U64{1} << 32;
  // The samples are chosen for the steps between them. The byte case has steps of 254, 255 and
  // 256. The case of 32 bits and more has steps of 2^32 - 1, then 7, then 2^32. The last case
  // falls from near the top of the range to 0 and later climbs to the very top.
  const MarkerCase cases[] = {
      {"ascending", {0, 1, 2, 1000, 1001}},
      {"the same sample twice", {5, 5, 5, 6}},
      {"a step back", {100, 50, 60, 0}},
      {"steps of 32 bits and more", {FAR - 2, FAR - 1, 2 * FAR - 2, 2 * FAR + 5, 3 * FAR + 5}},
      {"steps around a byte's escape", {0, 254, 254 + 255, 254 + 255 + 256, 1000, 1255}},
      {"a step of 32 bits exactly", {0, 0xFFFFFFFFull, 0xFFFFFFFFull + 1}},
      {"from the far end back to zero", {~U64{0} - 1, 0, 1, ~U64{0}}},
  };
  for (const MarkerCase& c : cases) {
    SCOPED_TRACE(c.name);
    PlainResults results;
    Channel clock = LineChannel(1);
    std::vector<std::pair<U64, AnalyzerResults::MarkerType>> expected;
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
      // Alternating types show that each type stays with its sample, even where two samples are
      // equal.
      const auto type =
          i % 2 == 0 ? AnalyzerResults::MARKER_UP_ARROW : AnalyzerResults::MARKER_DOWN_ARROW;
      results.AddMarker(c.samples[i], type, clock);
      expected.push_back({c.samples[i], type});
      // Commits after the second marker, so the third is stored as a step from one that is already
      // committed.
      if (i == 1) results.CommitResults();
    }
    results.CommitResults();
    std::vector<std::pair<U64, AnalyzerResults::MarkerType>> found;
    for (const HostControl::Marker& marker : HostControl::GetMarkers(results, clock)) {
      found.emplace_back(marker.sample, marker.type);
    }
    EXPECT_EQ(found, expected);
  }
}

TEST(ResultsTest, ResultStringsBelongToTheCallingThread) {
  PlainResults results;
  results.ClearResultStrings();
  // The parts are joined into one string, and a null among them is skipped without ending the
  // list: " write" after it still appears.
  results.AddResultString("0x", "A5", nullptr, " write");
  results.AddResultString("short");
  EXPECT_EQ(HostControl::GetResultStrings(results),
            (std::vector<std::string>{"0xA5 write", "short"}));

  // Two threads asking texts of one results object at once each keep their own.
  U64 foreign[2] = {0, 0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      const std::string own = "thread " + std::to_string(t);
      for (int i = 0; i < 2'000; ++i) {
        results.ClearResultStrings();
        results.AddResultString(own.c_str());
        results.AddResultString(own.c_str(), "!");
        foreign[t] +=
            HostControl::GetResultStrings(results) != std::vector<std::string>{own, own + "!"};
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(foreign[0], 0u);
  EXPECT_EQ(foreign[1], 0u);
  // Both threads cleared the strings thousands of times on the same object, and the strings of
  // this thread are still there.
  EXPECT_EQ(HostControl::GetResultStrings(results),
            (std::vector<std::string>{"0xA5 write", "short"}));
  results.ClearResultStrings();
  EXPECT_TRUE(HostControl::GetResultStrings(results).empty());
}

TEST(ResultsTest, ExportProgressReachesTheHandler) {
  PlainResults results;
  // Without a handler an export is not cancelled. This call is also missing from `reported`, which
  // starts with the next one.
  EXPECT_FALSE(results.UpdateExportProgressAndCheckForCancel(1, 10));
  std::vector<U64> reported;
  HostControl::SetExportProgressHandler(results, [&](U64 done, U64 total) {
    reported.push_back(done);
    // Returning true asks for the export to be cancelled. At 2 of 10 this compares 4 with 10 and
    // goes on, and at 5 of 10 it compares 10 with 10 and cancels.
    return done * 2 >= total;
  });
  EXPECT_FALSE(results.UpdateExportProgressAndCheckForCancel(2, 10));
  EXPECT_TRUE(results.UpdateExportProgressAndCheckForCancel(5, 10));
  EXPECT_EQ(reported, (std::vector<U64>{2, 5}));
}

// ---------------------------------------------------------------------------------------------
// The capture model

TEST(CaptureTest, PublishedEdgesHorizonAndEnd) {
  CaptureData capture(48'000'000, 100);
  EXPECT_EQ(capture.AddLine("mosi", BIT_HIGH), 0u);
  EXPECT_EQ(capture.AddLine("clock", BIT_LOW), 1u);
  EXPECT_EQ(capture.GetLineName(0), "mosi");
  EXPECT_EQ(capture.GetInitialLevel(0), BIT_HIGH);
  EXPECT_EQ(capture.GetChannel(1), Channel(CaptureData::DEVICE_ID, 1));
  EXPECT_EQ(capture.GetSampleRate(), 48'000'000u);
  EXPECT_EQ(capture.GetTriggerSample(), 100u);

  capture.ReserveEdges(1, 10'000);
  // The edges run from 3 to 30'000, beyond the horizon published next. Publishing makes all the
  // appended edges visible, not just those below the horizon, so the count becomes 10'000.
  for (U64 i = 1; i <= 10'000; ++i) capture.AddEdge(1, 3 * i);
  EXPECT_EQ(capture.GetEdgeCount(1), 0u);  // appended, not yet published
  capture.Publish(20'000);
  EXPECT_FALSE(capture.IsFinished());
  EXPECT_EQ(capture.GetEdgeCount(1), 10'000u);
  EXPECT_EQ(capture.GetEdge(1, 9'999), 30'000u);
  EXPECT_EQ(capture.GetEndSample(), 20'000u);
  capture.Publish(5);  // the horizon does not move back
  EXPECT_EQ(capture.GetEndSample(), 20'000u);
  capture.AddEdge(0, 40'000);
  // Publishes the edge appended just before, without a separate `Publish`, and moves the end to
  // 50'000.
  capture.Finish(50'000);
  EXPECT_TRUE(capture.IsFinished());
  EXPECT_EQ(capture.GetEdgeCount(0), 1u);
  EXPECT_EQ(capture.GetEndSample(), 50'000u);
  capture.SetSampleRate(1'000);
  EXPECT_EQ(capture.GetSampleRate(), 1'000u);
}

#ifdef KORVEL_CHECKED
TEST(CaptureDeathTest, EdgesOutOfOrderAbortInCheckedBuilds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CaptureData capture(1'000);
  capture.AddLine("clock", BIT_LOW);
  capture.AddEdge(0, 10);
  // The same sample again is refused, so edges must rise strictly. The abort happens in a child
  // process, and this one goes on with its single edge at 10.
  EXPECT_DEATH(capture.AddEdge(0, 10), "ascend");
  capture.Publish(20);
  // Sample 15 does come after the edge at 10, but the horizon of 20 has already declared
  // everything below it as known. A late edge there would contradict answers that readers may have
  // been given.
  EXPECT_DEATH(capture.AddEdge(0, 15), "horizon");
}
#endif

}  // namespace
