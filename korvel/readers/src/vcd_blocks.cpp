// The VCD body read in blocks: the reading thread cuts the body into blocks of whole lines that
// begin at a time stamp, threads of their own tokenize them, and the reading thread joins their
// edges in file order.
#include "vcd_blocks.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include "returned_pages.h"

namespace CaptureReaders {

namespace {

// Block reading's defaults: blocks that stay in a core's cache, on a few threads (the reading
// thread joins what they give, and the analysis needs a core of its own).
constexpr std::size_t DEFAULT_BLOCK_BYTES = std::size_t{256} << 10;
constexpr unsigned MAX_DEFAULT_THREADS = 4;
// A block that finds no time stamp line to end before goes as it is once this many times its
// size: the next block then begins inside a time and is read in order.
constexpr std::size_t MAX_BLOCK_GROWTH = 4;

// A block of the body, from the reading thread to a tokenizing thread and back.
struct Block {
  std::vector<char, ReturnedPagesAllocator<char>> text;
  BlockEdges edges;  // filled by the tokenizing thread
  U64 newlines = 0;
  bool tokenized = false;
  bool ends_inside_a_line = false;  // the input's last block, which ended inside its last line
  std::exception_ptr failure;       // what the tokenizing thread met other than a fault of the file
  bool done = false;                // guarded by the tokenizers' mutex

  std::string_view Text() const { return {text.data(), text.size()}; }
};

// Threads that tokenize blocks, first given first taken; destroying them stops them (a block
// being tokenized is finished first).
class BlockTokenizers {
 public:
  BlockTokenizers(unsigned count, const VcdParser& parser, const SampleScale& scale, U64 origin)
      : parser(parser), line_count(parser.GetChanges().GetLineCount()) {
    for (unsigned i = 0; i < count; ++i) {
      threads.emplace_back([this, &scale, origin](std::stop_token stop) {
        BlockEdgeCollector collector(scale, origin);
        Work(stop, collector);
      });
    }
  }

  void Submit(Block& block) {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      block.done = false;
      queue.push_back(&block);
    }
    queued.notify_one();
  }

  void WaitFor(const Block& block) {
    std::unique_lock<std::mutex> lock(mutex);
    tokenized.wait(lock, [&block] { return block.done; });
  }

 private:
  void Work(const std::stop_token& stop, BlockEdgeCollector& collector) {
    for (;;) {
      Block* block = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex);
        if (!queued.wait(lock, stop, [this] { return !queue.empty(); })) return;
        if (stop.stop_requested()) return;
        block = queue.front();
        queue.pop_front();
      }
      try {
        block->edges.Reset(line_count);
        collector.Start(block->edges);
        block->tokenized = parser.TokenizeBlock(block->Text(), collector, block->newlines);
      } catch (...) {
        block->failure = std::current_exception();
      }
      {
        const std::lock_guard<std::mutex> lock(mutex);
        block->done = true;
      }
      tokenized.notify_all();
    }
  }

  const VcdParser& parser;
  const U32 line_count;
  std::mutex mutex;
  std::condition_variable_any queued;
  std::condition_variable tokenized;
  std::deque<Block*> queue;
  std::vector<std::jthread> threads;  // last: they end before the members that they use go
};

// The first place at or after `from` in `chunk` where a line begins with '#' (a time stamp,
// unless a section's text): `chunk` follows on whole lines, so its start is the start of a
// line, which counts when `start_counts`. npos when there is none.
std::size_t FindTimeLine(std::string_view chunk, std::size_t from, bool start_counts) {
  if (from == 0) {
    if (start_counts && chunk.front() == '#') return 0;
    from = 1;
  }
  for (std::size_t at = from - 1; at < chunk.size();) {
    const void* newline = std::memchr(chunk.data() + at, '\n', chunk.size() - at);
    if (newline == nullptr) break;
    const auto next =
        static_cast<std::size_t>(static_cast<const char*>(newline) - chunk.data()) + 1;
    if (next < chunk.size() && chunk[next] == '#') return next;
    at = next;
  }
  return std::string_view::npos;
}

}  // namespace

VcdBlockReading BlockReadingFor(const CaptureReadOptions& options) {
  VcdBlockReading how;
  how.threads = options.vcd_threads;
  if (how.threads == 0) {
    how.threads = std::clamp(std::thread::hardware_concurrency() / 2, 1u, MAX_DEFAULT_THREADS);
  }
  how.block_bytes = options.vcd_block_bytes != 0 ? options.vcd_block_bytes : DEFAULT_BLOCK_BYTES;
  return how;
}

std::size_t ChunkBytesFor(const CaptureReadOptions& options) {
  return options.vcd_block_bytes != 0
             ? std::min(options.vcd_block_bytes, LineChunkReader::CHUNK_BYTES)
             : LineChunkReader::CHUNK_BYTES;
}

void ReadBodyInBlocks(LineChunkReader& reader, VcdParser& parser, CaptureData& capture,
                      const TickRatio& ratio, const VcdBlockReading& how,
                      const std::function<void()>& joined) {
  const SampleScale scale(ratio);
  // Enough blocks in flight to keep every thread busy while the oldest is joined, and no more:
  // what is read ahead is held in memory.
  const std::size_t max_in_flight = 2 * std::size_t{how.threads} + 1;
  std::deque<std::unique_ptr<Block>> in_flight;
  std::vector<std::unique_ptr<Block>> spare;
  auto fresh_block = [&spare] {
    if (spare.empty()) return std::make_unique<Block>();
    std::unique_ptr<Block> block = std::move(spare.back());
    spare.pop_back();
    block->text.clear();
    block->failure = nullptr;
    block->tokenized = false;
    block->ends_inside_a_line = false;
    return block;
  };
  std::unique_ptr<Block> open = fresh_block();
  // Declared after the blocks that they use, so that they stop before the blocks go.
  BlockTokenizers tokenizers(how.threads, parser, scale, parser.GetChanges().GetFirstTime());

  auto join_oldest = [&] {
    Block& block = *in_flight.front();
    tokenizers.WaitFor(block);
    if (block.failure) std::rethrow_exception(block.failure);
    parser.JoinBlock(block.Text(), block.edges, block.tokenized, block.newlines, capture, ratio,
                     block.ends_inside_a_line);
    joined();
    spare.push_back(std::move(in_flight.front()));
    in_flight.pop_front();
  };
  auto submit_open = [&] {
    if (open->text.empty()) return;
    while (in_flight.size() >= max_in_flight) join_oldest();
    tokenizers.Submit(*open);
    in_flight.push_back(std::move(open));
    open = fresh_block();
  };
  auto append = [&open](std::string_view text) {
    open->text.insert(open->text.end(), text.begin(), text.end());
  };

  for (std::string_view chunk = reader.Next(); !chunk.empty(); chunk = reader.Next()) {
    while (!chunk.empty()) {
      const auto& text = open->text;
      // A block that begins inside a time (the first one may) is read in order: it ends at the
      // first time stamp line, the others once they hold their size.
      const bool aligned = (text.empty() ? chunk.front() : text.front()) == '#';
      const std::size_t want =
          aligned && text.size() < how.block_bytes ? how.block_bytes - text.size() : 0;
      const std::size_t cut = FindTimeLine(chunk, want, !text.empty());
      if (cut == std::string_view::npos) {
        append(chunk);
        if (open->text.size() > MAX_BLOCK_GROWTH * how.block_bytes) submit_open();
        break;
      }
      append(chunk.substr(0, cut));
      submit_open();
      chunk.remove_prefix(cut);
    }
  }
  submit_open();
  // The newest block holds the input's last bytes; none is joined before the loop below.
  if (!in_flight.empty()) in_flight.back()->ends_inside_a_line = reader.EndedInsideALine();
  while (!in_flight.empty()) join_oldest();
}

}  // namespace CaptureReaders
