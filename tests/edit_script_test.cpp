// The shortest edit script that `korvel diff` aligns operations by: every script walks both
// sequences in order, matches only equal keys, and is as short as the longest common
// subsequence allows, on either side of the greedy walk's limit.
#include "analysis/edit_script.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace {

using Keys = std::vector<int>;

// The length of the longest common subsequence, by the textbook table (small inputs only).
std::size_t CommonLength(const Keys& a, const Keys& b) {
  std::vector<std::size_t> row(b.size() + 1, 0), previous(b.size() + 1, 0);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      row[j] = a[i - 1] == b[j - 1] ? previous[j - 1] + 1 : std::max(previous[j], row[j - 1]);
    }
    std::swap(row, previous);
  }
  return previous[b.size()];
}

// Checks that `edits` turns `a` into `b`; returns the number of SAME steps.
std::size_t ExpectValid(const Keys& a, const Keys& b, const std::vector<Edit>& edits) {
  std::size_t next_a = 0, next_b = 0, same = 0;
  for (const Edit& edit : edits) {
    if (edit.kind != Edit::ADDED) {
      EXPECT_EQ(edit.first, next_a);
      ++next_a;
    }
    if (edit.kind != Edit::REMOVED) {
      EXPECT_EQ(edit.second, next_b);
      ++next_b;
    }
    if (edit.kind == Edit::SAME) {
      ++same;
      if (edit.first < a.size() && edit.second < b.size()) {
        EXPECT_EQ(a[edit.first], b[edit.second]);
      }
    }
  }
  EXPECT_EQ(next_a, a.size());
  EXPECT_EQ(next_b, b.size());
  return same;
}

Keys Range(int from, int to) {
  Keys keys;
  for (int key = from; key < to; ++key) keys.push_back(key);
  return keys;
}

struct ScriptCase {
  std::string name;
  Keys a, b;
  std::size_t same;  // the longest common subsequence's length
};

TEST(EditScript, SmallCasesAreShortestAndValid) {
  const std::vector<ScriptCase> cases = {
      {"both empty", {}, {}, 0},
      {"first empty", {}, {1, 2}, 0},
      {"second empty", {1, 2}, {}, 0},
      {"the same", {1, 2, 3}, {1, 2, 3}, 3},
      {"one replaced", {1, 2, 3}, {1, 9, 3}, 2},
      {"one inserted in the middle", {1, 3}, {1, 2, 3}, 2},
      {"nothing in common", {1, 2, 3}, {4, 5}, 0},
      {"a rotation", {1, 2, 3, 4}, {2, 3, 4, 1}, 3},
      {"repeated keys", {1, 1, 2, 1}, {1, 2, 1, 1}, 3},
      {"reversed", {1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}, 1},
  };
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExpectValid(c.a, c.b, ShortestEditScript(c.a, c.b)), c.same);
    SCOPED_TRACE("split at middle snakes");
    EXPECT_EQ(ExpectValid(c.a, c.b, ShortestEditScript(c.a, c.b, 0)), c.same);
  }
}

// Random pairs, near and far apart, against the table's common length: through the greedy walk,
// and split at middle snakes from the first edit on.
TEST(EditScript, RandomPairsMatchTheLongestCommonSubsequence) {
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int alphabet = 2 + round % 6;
    std::uniform_int_distribution<int> key(0, alphabet - 1), length(0, 40);
    Keys a, b;
    for (int i = length(random); i > 0; --i) a.push_back(key(random));
    for (int i = length(random); i > 0; --i) b.push_back(key(random));
    const std::size_t common = CommonLength(a, b);
    EXPECT_EQ(ExpectValid(a, b, ShortestEditScript(a, b)), common);
    EXPECT_EQ(ExpectValid(a, b, ShortestEditScript(a, b, 0)), common);
    EXPECT_EQ(ExpectValid(a, b, ShortestEditScript(a, b, 3)), common);
  }
}

// Past the greedy walk's limit the script is still the shortest: 10,000 operations against the
// 2,001 of them that a second capture kept, and two sequences that share every other key.
TEST(EditScript, LongScriptsBeyondTheGreedyLimitAreShortest) {
  const Keys all = Range(0, 10000);
  Keys kept;
  for (int key = 0; key < 10000; key += 5) kept.push_back(key);
  kept.push_back(9999);
  ASSERT_EQ(kept.size(), 2001u);
  EXPECT_EQ(ExpectValid(all, kept, ShortestEditScript(all, kept)), 2001u);
  EXPECT_EQ(ExpectValid(kept, all, ShortestEditScript(kept, all)), 2001u);

  Keys evens, odds_and_evens;
  for (int key = 0; key < 6000; ++key) {
    odds_and_evens.push_back(key);
    if (key % 2 == 0) evens.push_back(key);
  }
  for (int key = 6000; key < 9000; ++key) evens.push_back(-key);
  const std::size_t same =
      ExpectValid(evens, odds_and_evens, ShortestEditScript(evens, odds_and_evens));
  EXPECT_EQ(same, 3000u);
}

}  // namespace
