// The analyzer as a host drives it from several threads at once: texts and exports while a live
// capture grows under the worker, the worker stopped at arbitrary moments, and the results set up
// anew after a stop. Run under ThreadSanitizer these show races and deadlocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analyzer/korvel_analyzer.h"
#include "host/capture.h"
#include "host/control.h"
#include "sdk/frame.h"
#include "sdk/results.h"
#include "settings/export_options.h"
#include "settings/korvel_analyzer_settings.h"
#include "support/capture_builder.h"
#include "support/paths.h"

namespace {

using Strings = std::vector<std::string>;

// Listing lines that annotate a data byte start with the explanation column's blanks.
const std::string ANNOTATION_PREFIX = std::string(65, ' ') + " * ";
// The label, time and elapsed-time columns of an operation line.
constexpr std::size_t TIME_COLUMNS = 36;

// ---------------------------------------------------------------------------------------------
// A live capture: the edges of a rendered capture handed to a fresh CaptureData in chunks from a
// thread of its own, each chunk published with the horizon below its next edge, then finished.

class LiveCapture {
 public:
  // Called before each chunk is published, with the chunk's number; the writer waits until it
  // returns true. It must not wait for anything that waits for the writer.
  using Gate = std::function<bool(std::size_t chunk)>;

  LiveCapture(const CaptureData& source, std::size_t chunk_count)
      : capture(std::make_shared<CaptureData>(source.GetSampleRate(), source.GetTriggerSample())),
        end_sample(source.GetEndSample()) {
    for (U32 line = 0; line < source.GetLineCount(); ++line) {
      capture->AddLine(source.GetLineName(line), source.GetInitialLevel(line));
      for (U64 i = 0; i < source.GetEdgeCount(line); ++i) {
        edges.push_back({source.GetEdge(line, i), line});
      }
    }
    std::stable_sort(edges.begin(), edges.end(),
                     [](const Edge& a, const Edge& b) { return a.sample < b.sample; });
    chunk_size = std::max<std::size_t>(1, (edges.size() + chunk_count - 1) / chunk_count);
  }

  ~LiveCapture() { Join(); }

  void Start(Gate gate = {}) {
    writer = std::thread([this, gate = std::move(gate)] { Write(gate); });
  }

  void Join() {
    if (writer.joinable()) writer.join();
  }

  std::shared_ptr<CaptureData> capture;
  std::atomic<std::size_t> published_chunks{0};
  std::atomic<bool> finished{false};

 private:
  struct Edge {
    U64 sample;
    U32 line;
  };

  void Write(const Gate& gate) {
    std::size_t next = 0;
    for (std::size_t chunk = 0; next < edges.size(); ++chunk) {
      if (gate) {
        while (!gate(chunk)) std::this_thread::yield();
      }
      // Edges at one sample on several lines go out together.
      std::size_t end = std::min(edges.size(), next + chunk_size);
      while (end < edges.size() && edges[end].sample == edges[end - 1].sample) ++end;
      for (; next < end; ++next) capture->AddEdge(edges[next].line, edges[next].sample);
      if (next < edges.size()) capture->Publish(edges[next].sample);
      published_chunks.fetch_add(1, std::memory_order_release);
      std::this_thread::yield();
    }
    capture->Finish(end_sample);
    finished.store(true, std::memory_order_release);
  }

  U64 end_sample;
  std::vector<Edge> edges;
  std::size_t chunk_size = 1;
  std::thread writer;
};

// ---------------------------------------------------------------------------------------------
// A bus with every kind of TRF7970A operation, error transactions and dropped partial words.

constexpr SpiFormat TRF7970A_BUS{};  // SPI mode 1, 8 bits, enable active low

CaptureBuilder MixedTraffic(std::size_t transactions, U32 seed) {
  CaptureBuilder bus(TRF7970A_BUS);
  std::mt19937 random(seed);
  auto byte = [&] { return static_cast<U64>(random() & 0xFF); };
  auto reg = [&] { return static_cast<U64>(random() & 0x1F); };
  for (std::size_t t = 0; t < transactions; ++t) {
    switch (random() % 8) {
      case 0:
        bus.Transaction({{0x80 | reg(), byte()}});
        break;
      case 1:
        bus.Transaction({{reg(), 0}, {byte(), 0}});
        break;
      case 2:
        bus.Transaction({{0x40 | reg(), 0}, {0, byte()}});
        break;
      case 3:
        bus.Transaction({{0x60 | reg(), 0}, {0, byte()}, {0, byte()}, {0, byte()}});
        break;
      case 4:
        bus.Transaction({{0x20 | reg(), 0}, {byte(), 0}, {byte(), 0}});
        break;
      case 5:
        bus.Transaction({{0x8F, 0}, {0x09, 0}, {byte(), 0}, {0x41, 0}, {0, byte()}});
        break;
      case 6:
        bus.Transaction({{0x83, 0}}, {.clock_not_idle = true});
        break;
      default:
        bus.Transaction({{0x40 | reg(), 0}, {0, byte()}},
                        {.last_word_edges = static_cast<U32>(1 + random() % 15)});
        break;
    }
  }
  return bus;
}

KorvelAnalyzerSettings& SettingsOf(KorvelAnalyzer& analyzer) {
  return static_cast<KorvelAnalyzerSettings&>(*HostControl::GetSettings(analyzer));
}

std::string ReadFile(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

Strings SplitLines(const std::string& text) {
  Strings lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::string ExportPath(const std::string& name) {
  return TestPaths::BinaryDir() + "/concurrency_test_" + name + ".txt";
}

template <typename T>
bool IsPrefixOf(const std::vector<T>& prefix, const std::vector<T>& whole) {
  return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

// ---------------------------------------------------------------------------------------------
// Texts while the capture grows

enum class Request { MOSI_BUBBLE, MISO_BUBBLE, FRAME_TABLE };

struct TextRecord {
  U64 frame;
  Request request;
  Strings strings;
};

Strings AskText(AnalyzerResults& results, KorvelAnalyzerSettings& settings, U64 frame,
                Request request) {
  Channel channel = request == Request::MISO_BUBBLE ? settings.miso_line : settings.mosi_line;
  if (request == Request::FRAME_TABLE) {
    results.GenerateFrameTabularText(frame, DISPLAY_HEXADECIMAL);
  } else {
    results.GenerateBubbleText(frame, channel, DISPLAY_HEXADECIMAL);
  }
  return HostControl::GetResultStrings(results);
}

// A live listing holds the operations of the frames committed when it began. Every operation but
// the last is listed as in the final listing; the last one may lack data bytes that were not yet
// committed, but it starts at the same time.
void ExpectListingBelongsToCommittedFrames(const std::string& live, const Strings& final_lines) {
  Strings lines = SplitLines(live);
  std::size_t last_operation = lines.size();
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (lines[i].rfind(ANNOTATION_PREFIX, 0) != 0) {
      last_operation = i;
      break;
    }
  }
  if (last_operation == lines.size()) {
    EXPECT_TRUE(lines.empty()) << "a listing that begins with an annotation line";
    return;
  }
  const std::string last_line = lines[last_operation];
  lines.resize(last_operation);
  ASSERT_TRUE(IsPrefixOf(lines, final_lines)) << live;
  ASSERT_LT(last_operation, final_lines.size()) << live;
  EXPECT_EQ(last_line.substr(0, TIME_COLUMNS), final_lines[last_operation].substr(0, TIME_COLUMNS));
}

TEST(LiveCapture, TextsAndExportsWhileTheWorkerAddsFrames) {
  constexpr std::size_t CHUNKS = 60;
  constexpr std::size_t TEXT_ROUNDS_PER_CHUNK = 2;
  constexpr std::size_t EXPORTS_DURING_GROWTH = 6;
  constexpr std::size_t REQUESTS_PER_ROUND = 6;

  CaptureBuilder bus = MixedTraffic(240, 1);
  LiveCapture live(*bus.Finish(), CHUNKS);
  KorvelAnalyzer analyzer;
  KorvelAnalyzerSettings& settings = SettingsOf(analyzer);
  bus.ApplyTo(settings);
  HostControl::AttachCapture(analyzer, live.capture);
  analyzer.SetupResults();
  AnalyzerResults& results = *HostControl::GetResults(analyzer);
  HostControl::StartAnalysis(analyzer);

  std::atomic<bool> stop{false};
  std::atomic<std::size_t> text_rounds{0};
  std::atomic<std::size_t> exports_done{0};

  // A display scrolling through the frames, jumping about and following the newest one. It
  // makes one more round once told to stop, over the whole capture: a worker that committed
  // everything while the display waited for its turn leaves it something to ask.
  std::vector<TextRecord> records;
  std::thread display([&] {
    std::mt19937 random(2);
    U64 next = 0;
    for (bool last = false; !last;) {
      last = stop.load(std::memory_order_acquire);
      const U64 count = results.GetNumFrames();
      for (std::size_t i = 0; count > 0 && i < REQUESTS_PER_ROUND; ++i) {
        U64 frame = next;
        switch (random() % 4) {
          case 0:
            frame = random() % count;
            break;
          case 1:
            frame = count - 1;
            break;
          default:
            break;
        }
        frame = std::min(frame, count - 1);
        next = frame + 1;
        for (Request request : {Request::MOSI_BUBBLE, Request::MISO_BUBBLE, Request::FRAME_TABLE}) {
          records.push_back({frame, request, AskText(results, settings, frame, request)});
        }
      }
      text_rounds.fetch_add(1, std::memory_order_release);
      std::this_thread::yield();
    }
  });

  std::vector<std::string> exports;
  std::thread exporter([&] {
    const std::string path = ExportPath("live_listing");
    while (!stop.load(std::memory_order_acquire)) {
      results.GenerateExportFile(path.c_str(), DISPLAY_HEXADECIMAL, 0);
      exports.push_back(ReadFile(path));
      exports_done.fetch_add(1, std::memory_order_release);
    }
  });

  // Each chunk waits for the readers to have had their turns, so that they run while it grows.
  live.Start([&](std::size_t chunk) {
    return text_rounds.load(std::memory_order_acquire) >= chunk * TEXT_ROUNDS_PER_CHUNK &&
           exports_done.load(std::memory_order_acquire) >= chunk * EXPORTS_DURING_GROWTH / CHUNKS;
  });
  live.Join();
  const bool consumed = HostControl::WaitUntilCaptureConsumed(analyzer);
  stop.store(true, std::memory_order_release);
  display.join();
  exporter.join();

  ASSERT_TRUE(consumed);
  EXPECT_EQ(CommittedFrames(results), bus.ExpectedFrames());
  EXPECT_EQ(HostControl::GetPackets(results), bus.ExpectedPackets());

  // Every text asked for while the capture grew is the text of that frame in the whole capture.
  EXPECT_FALSE(records.empty());
  for (const TextRecord& record : records) {
    SCOPED_TRACE("frame " + std::to_string(record.frame) + ", request " +
                 std::to_string(static_cast<int>(record.request)));
    ASSERT_EQ(record.strings, AskText(results, settings, record.frame, record.request));
  }

  const std::string path = ExportPath("final_listing");
  results.GenerateExportFile(path.c_str(), DISPLAY_HEXADECIMAL, 0);
  const Strings final_lines = SplitLines(ReadFile(path));
  ASSERT_FALSE(final_lines.empty());
  EXPECT_GE(exports.size(), EXPORTS_DURING_GROWTH);
  for (std::size_t i = 0; i < exports.size(); ++i) {
    SCOPED_TRACE("export " + std::to_string(i));
    ExpectListingBelongsToCommittedFrames(exports[i], final_lines);
  }
  HostControl::StopAnalysis(analyzer);
}

// A host that follows the analysis: exports on threads of their own while the capture grows
// under the worker, each told the frames a whole packet at a time, write what they write once
// the analysis has ended, to the byte.
TEST(FollowedAnalysis, ExportsBesideTheWorkerWriteTheFinalExports) {
  const KorvelExports::ExportId kinds[] = {
      KorvelExports::LISTING, KorvelExports::OPERATIONS_JSON_LINES, KorvelExports::RADIO_TRACE};
  for (const U32 seed : {3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    CaptureBuilder bus = MixedTraffic(600, seed);
    LiveCapture live(*bus.Finish(), 80);
    KorvelAnalyzer analyzer;
    bus.ApplyTo(SettingsOf(analyzer));
    HostControl::AttachCapture(analyzer, live.capture);
    analyzer.SetupResults();
    AnalyzerResults& results = *HostControl::GetResults(analyzer);
    HostControl::StartAnalysis(analyzer);
    HostControl::FollowAnalysis(results, true);

    std::vector<std::thread> exporters;
    for (const KorvelExports::ExportId kind : kinds) {
      exporters.emplace_back([&results, kind] {
        const std::string path = ExportPath("followed_" + std::to_string(kind));
        results.GenerateExportFile(path.c_str(), DISPLAY_HEXADECIMAL, kind);
      });
    }
    // A pause before each chunk lets the exports catch up with the worker: they reach the end
    // of what they were told again and again.
    live.Start([](std::size_t) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return true;
    });
    live.Join();
    ASSERT_TRUE(HostControl::WaitUntilCaptureConsumed(analyzer));
    HostControl::FollowAnalysis(results, false);
    for (std::thread& exporter : exporters) exporter.join();

    for (const KorvelExports::ExportId kind : kinds) {
      SCOPED_TRACE("export " + std::to_string(kind));
      const std::string after = ExportPath("after_" + std::to_string(kind));
      results.GenerateExportFile(after.c_str(), DISPLAY_HEXADECIMAL, kind);
      const std::string final_export = ReadFile(after);
      EXPECT_FALSE(final_export.empty());
      EXPECT_EQ(ReadFile(ExportPath("followed_" + std::to_string(kind))), final_export);
    }
    HostControl::StopAnalysis(analyzer);
  }
}

// ---------------------------------------------------------------------------------------------
// Stopping the worker at arbitrary moments

struct StopCase {
  const char* name;
  // Stops the analysis of `analyzer`, which runs over the growing `live` capture, at a moment
  // chosen with `random`. Returns false when the analyzer has been destroyed.
  std::function<bool(std::unique_ptr<KorvelAnalyzer>& analyzer, LiveCapture& live,
                     std::mt19937& random)>
      stop;
};

constexpr std::size_t STOP_CHUNKS = 40;

void WaitForChunks(LiveCapture& live, std::size_t chunks) {
  while (live.published_chunks.load(std::memory_order_acquire) < chunks &&
         !live.finished.load(std::memory_order_acquire)) {
    std::this_thread::yield();
  }
}

const StopCase STOP_CASES[] = {
    {"right after the start",
     [](std::unique_ptr<KorvelAnalyzer>& analyzer, LiveCapture&, std::mt19937&) {
       analyzer->KillThread();
       return true;
     }},
    {"from the host after some of the capture has arrived",
     [](std::unique_ptr<KorvelAnalyzer>& analyzer, LiveCapture& live, std::mt19937& random) {
       WaitForChunks(live, random() % STOP_CHUNKS);
       for (U32 spins = random() % 2000; spins > 0; --spins) std::this_thread::yield();
       analyzer->KillThread();
       return true;
     }},
    {"from two host threads at once",
     [](std::unique_ptr<KorvelAnalyzer>& analyzer, LiveCapture& live, std::mt19937& random) {
       WaitForChunks(live, random() % STOP_CHUNKS);
       std::thread other([&] { analyzer->KillThread(); });
       analyzer->KillThread();
       other.join();
       return true;
     }},
    {"from the worker's own progress report",
     [](std::unique_ptr<KorvelAnalyzer>& analyzer, LiveCapture&, std::mt19937& random) {
       // The handler runs on the worker: KillThread there cannot wait for itself, and the
       // worker ends at its next check instead.
       KorvelAnalyzer* worker_analyzer = analyzer.get();
       const U64 stop_at_report = 1 + random() % 400;
       HostControl::SetProgressHandler(*analyzer, [=, reports = U64{0}](U64) mutable {
         if (++reports == stop_at_report) worker_analyzer->KillThread();
       });
       HostControl::WaitUntilCaptureConsumed(*analyzer);
       analyzer->KillThread();
       return true;
     }},
    {"by destroying the analyzer",
     [](std::unique_ptr<KorvelAnalyzer>& analyzer, LiveCapture& live, std::mt19937& random) {
       WaitForChunks(live, random() % STOP_CHUNKS);
       analyzer.reset();
       return false;
     }},
    {"after the whole capture was consumed",
     [](std::unique_ptr<KorvelAnalyzer>& analyzer, LiveCapture&, std::mt19937&) {
       HostControl::WaitUntilCaptureConsumed(*analyzer);
       analyzer->KillThread();
       return true;
     }},
};

TEST(StopAnalysis, AtArbitraryMomentsKeepsWhatWasCommitted) {
  constexpr U32 SEEDS = 4;
  for (const StopCase& c : STOP_CASES) {
    for (U32 seed = 0; seed < SEEDS; ++seed) {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      std::mt19937 random(seed);
      CaptureBuilder bus = MixedTraffic(80, seed);
      LiveCapture live(*bus.Finish(), STOP_CHUNKS);
      auto analyzer = std::make_unique<KorvelAnalyzer>();
      bus.ApplyTo(SettingsOf(*analyzer));
      HostControl::AttachCapture(*analyzer, live.capture);
      analyzer->SetupResults();
      HostControl::StartAnalysis(*analyzer);
      live.Start();

      const bool kept = c.stop(analyzer, live, random);
      live.Join();
      if (!kept) continue;
      EXPECT_FALSE(HostControl::IsAnalysisRunning(*analyzer));
      AnalyzerResults& results = *HostControl::GetResults(*analyzer);
      EXPECT_TRUE(IsPrefixOf(CommittedFrames(results), bus.ExpectedFrames()));
      EXPECT_TRUE(
          IsPrefixOf(HostControl::GetMarkers(results, bus.ClockChannel()), bus.ExpectedMarkers()));
      EXPECT_TRUE(IsPrefixOf(HostControl::GetPackets(results), bus.ExpectedPackets()));
      // A stopped analysis stays stopped.
      analyzer->KillThread();
      EXPECT_FALSE(HostControl::IsAnalysisRunning(*analyzer));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Setting up the results again after a stopped analysis

struct RerunCase {
  const char* name;
  bool stop_before_consumed;  // the first run is stopped while the capture still grows
  bool miso_for_second_run;   // false: MISO is unassigned before the second run
};

const RerunCase RERUN_CASES[] = {
    {"after the whole capture was consumed", false, true},
    {"after a stop while the capture still grows", true, true},
    {"with MISO unassigned for the second run", true, false},
};

TEST(StopAnalysis, SecondSetupResultsStartsAFreshResultsObject) {
  for (const RerunCase& c : RERUN_CASES) {
    SCOPED_TRACE(c.name);
    CaptureBuilder bus = MixedTraffic(60, 7);
    LiveCapture live(*bus.Finish(), 30);
    KorvelAnalyzer analyzer;
    KorvelAnalyzerSettings& settings = SettingsOf(analyzer);
    bus.ApplyTo(settings);
    HostControl::AttachCapture(analyzer, live.capture);
    analyzer.SetupResults();
    HostControl::StartAnalysis(analyzer);
    // The first run's texts are asked for on a thread of their own until the stop.
    std::atomic<bool> stop_texts{false};
    std::thread display([&] {
      AnalyzerResults& first_results = *HostControl::GetResults(analyzer);
      while (!stop_texts.load(std::memory_order_acquire)) {
        const U64 count = first_results.GetNumFrames();
        if (count > 0) AskText(first_results, settings, count - 1, Request::MOSI_BUBBLE);
        std::this_thread::yield();
      }
    });

    std::atomic<bool> first_run_stopped{false};
    if (c.stop_before_consumed) {
      live.Start([&](std::size_t chunk) {
        // The second half arrives only once the first run has been stopped.
        return chunk < 15 || first_run_stopped.load(std::memory_order_acquire);
      });
      WaitForChunks(live, 10);
    } else {
      live.Start();
      live.Join();
      ASSERT_TRUE(HostControl::WaitUntilCaptureConsumed(analyzer));
    }
    analyzer.KillThread();
    first_run_stopped.store(true, std::memory_order_release);
    stop_texts.store(true, std::memory_order_release);
    display.join();
    EXPECT_TRUE(
        IsPrefixOf(CommittedFrames(*HostControl::GetResults(analyzer)), bus.ExpectedFrames()));

    if (!c.miso_for_second_run) settings.miso_line = NO_CHANNEL;
    analyzer.SetupResults();
    AnalyzerResults& results = *HostControl::GetResults(analyzer);
    EXPECT_EQ(results.GetNumFrames(), 0u);
    HostControl::StartAnalysis(analyzer);
    live.Join();
    ASSERT_TRUE(HostControl::WaitUntilCaptureConsumed(analyzer));

    std::vector<Frame> expected = bus.ExpectedFrames();
    std::vector<Channel> bubble_lines = {bus.MosiChannel()};
    if (c.miso_for_second_run) {
      bubble_lines.push_back(bus.MisoChannel());
    } else {
      for (Frame& frame : expected) frame.second_data = 0;
    }
    EXPECT_EQ(CommittedFrames(results), expected);
    EXPECT_EQ(HostControl::GetMarkers(results, bus.ClockChannel()), bus.ExpectedMarkers());
    EXPECT_EQ(HostControl::GetPackets(results), bus.ExpectedPackets());
    EXPECT_EQ(HostControl::GetBubbleChannels(results), bubble_lines);
    HostControl::StopAnalysis(analyzer);
  }
}

}  // namespace
