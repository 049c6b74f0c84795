// Fuzzes the edit script that `korvel diff` aligns operations by: over two short sequences of
// few distinct keys, the script walks every element of both once and in order, pairs only equal
// keys, and is as short with the greedy walk alone as with the split at a middle snake.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/edit_script.h"
#include "fuzz/fuzz_support.h"

using KorvelFuzz::FuzzInput;
using KorvelFuzz::Require;

namespace {

constexpr std::size_t MAX_LENGTH = 300;
constexpr unsigned KEY_KINDS = 4;  // few keys, so that long runs of matches and edits meet

// Checks `script` as an alignment of `a` and `b`; returns its count of edits.
std::size_t CheckScript(const std::vector<Edit>& script, const std::vector<int>& a,
                        const std::vector<int>& b) {
  std::size_t next_first = 0, next_second = 0, edits = 0;
  for (const Edit& edit : script) {
    if (edit.kind != Edit::ADDED) {
      Require(edit.first == next_first && next_first < a.size(), "the first walked in order");
      ++next_first;
    }
    if (edit.kind != Edit::REMOVED) {
      Require(edit.second == next_second && next_second < b.size(), "the second walked in order");
      ++next_second;
    }
    if (edit.kind == Edit::SAME) {
      Require(a[edit.first] == b[edit.second], "only equal keys are paired");
    } else {
      ++edits;
    }
  }
  Require(next_first == a.size() && next_second == b.size(), "every element is walked");
  return edits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  std::vector<int> a, b;
  const std::size_t split = in.Byte();
  for (std::size_t i = 0; !in.Empty() && a.size() + b.size() < 2 * MAX_LENGTH; ++i) {
    (i < split ? a : b).push_back(static_cast<int>(in.Byte() % KEY_KINDS));
  }
  const std::size_t greedy = CheckScript(ShortestEditScript(a, b), a, b);
  // One edit for the greedy walk: every other difference goes through the middle snakes.
  const std::size_t split_up = CheckScript(ShortestEditScript(a, b, 1), a, b);
  Require(greedy == split_up, "the split script is as short as the greedy one");
  Require(greedy >= (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()),
          "at least the difference in length is edited");
  return 0;
}
