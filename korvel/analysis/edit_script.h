// The shortest edit script between two sequences of keys: what `korvel diff` aligns two lists of
// operations by. Right at any size, in memory that grows with the sequences, not with the edits.
#pragma once

#include <cstddef>
#include <vector>

// The most edits for which the greedy walk keeps its fronts (its memory grows with their square).
inline constexpr int GREEDY_EDITS = 2000;

// One step of the edit script: an element of both, of the first only, or of the second only.
struct Edit {
  enum Kind { SAME, REMOVED, ADDED } kind;
  std::size_t first;   // index in the first sequence (SAME, REMOVED)
  std::size_t second;  // index in the second sequence (SAME, ADDED)
};

// A shortest edit script from `a` to `b` (keys compare equal when the elements are the same), in
// order: walking it yields every element of `a` and of `b` once, in their own orders. Up to
// `greedy_edits` edits between the common head and tail, the script is the one Myers' greedy
// walk finds; beyond, the same walk from both ends splits the sequences at a middle snake and
// each half is aligned alone, so memory stays linear in the sequences' lengths.
std::vector<Edit> ShortestEditScript(const std::vector<int>& a, const std::vector<int>& b,
                                     int greedy_edits = GREEDY_EDITS);
