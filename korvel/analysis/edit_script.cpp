// Myers' O(ND) difference algorithm: the greedy walk that keeps its fronts for a short script,
// and the linear-space refinement (the middle snake, found from both ends) for a long one.
#include "analysis/edit_script.h"

#include <algorithm>
#include <cstddef>

namespace {

using Index = std::ptrdiff_t;

// One stretch of both sequences still to align: a[a_begin, a_end) against b[b_begin, b_end).
struct Stretch {
  Index a_begin, a_end, b_begin, b_end;
};

// The greedy walk over a stretch with no common head or tail: the script that walking back
// through the saved fronts gives, or false when it needs more than `most_edits`.
bool GreedyEdits(const std::vector<int>& a, const std::vector<int>& b, const Stretch& s,
                 Index most_edits, std::vector<Edit>& out) {
  const Index n = s.a_end - s.a_begin;
  const Index m = s.b_end - s.b_begin;
  const auto A = [&](Index i) { return a[static_cast<std::size_t>(s.a_begin + i)]; };
  const auto B = [&](Index j) { return b[static_cast<std::size_t>(s.b_begin + j)]; };
  const Index limit = std::min<Index>(n + m, most_edits);
  const Index offset = limit + 1;
  std::vector<std::vector<Index>> fronts;
  std::vector<Index> v(static_cast<std::size_t>(2 * limit + 3), 0);
  const auto at = [offset](std::vector<Index>& front, Index k) -> Index& {
    return front[static_cast<std::size_t>(offset + k)];
  };
  for (Index d = 0; d <= limit; ++d) {
    for (Index k = -d; k <= d; k += 2) {
      Index x =
          (k == -d || (k != d && at(v, k - 1) < at(v, k + 1))) ? at(v, k + 1) : at(v, k - 1) + 1;
      Index y = x - k;
      while (x < n && y < m && A(x) == B(y)) ++x, ++y;
      at(v, k) = x;
      if (x < n || y < m) continue;
      fronts.push_back(v);
      std::vector<Edit> reversed;
      const auto edit = [&](Edit::Kind kind, Index x_at, Index y_at) {
        reversed.push_back({kind, static_cast<std::size_t>(s.a_begin + x_at),
                            static_cast<std::size_t>(s.b_begin + y_at)});
      };
      Index cx = n, cy = m;
      for (Index step = d; step > 0; --step) {
        std::vector<Index>& before = fronts[static_cast<std::size_t>(step - 1)];
        const Index ck = cx - cy;
        const bool down = ck == -step || (ck != step && at(before, ck - 1) < at(before, ck + 1));
        const Index pk = down ? ck + 1 : ck - 1;
        const Index px = at(before, pk);
        const Index py = px - pk;
        while (cx > (down ? px : px + 1) && cy > (down ? py + 1 : py)) {
          --cx, --cy;
          edit(Edit::SAME, cx, cy);
        }
        if (down) {
          --cy;
          edit(Edit::ADDED, 0, cy);
          reversed.back().first = 0;
        } else {
          --cx;
          edit(Edit::REMOVED, cx, 0);
          reversed.back().second = 0;
        }
      }
      while (cx > 0 && cy > 0) {
        --cx, --cy;
        edit(Edit::SAME, cx, cy);
      }
      out.insert(out.end(), reversed.rbegin(), reversed.rend());
      return true;
    }
    fronts.push_back(v);
  }
  return false;
}

// Where a shortest script through the stretch crosses its middle: the walks from the start and
// from the end, one edit at a time each, until their fronts meet. False when they never do,
// which only a stretch with nothing in common gives.
bool MiddleSplit(const std::vector<int>& a, const std::vector<int>& b, const Stretch& s,
                 Index& split_x, Index& split_y) {
  const Index n = s.a_end - s.a_begin;
  const Index m = s.b_end - s.b_begin;
  const auto A = [&](Index i) { return a[static_cast<std::size_t>(s.a_begin + i)]; };
  const auto B = [&](Index j) { return b[static_cast<std::size_t>(s.b_begin + j)]; };
  const Index max_d = (n + m + 1) / 2;
  const Index offset = max_d;
  const Index length = 2 * max_d + 2;
  // Furthest x reached on each diagonal, from the start (forward) and from the end (backward,
  // counted from the end); -1 where no walk has been.
  std::vector<Index> forward(static_cast<std::size_t>(length), -1);
  std::vector<Index> backward(static_cast<std::size_t>(length), -1);
  const auto at = [](std::vector<Index>& front, Index i) -> Index& {
    return front[static_cast<std::size_t>(i)];
  };
  at(forward, offset + 1) = 0;
  at(backward, offset + 1) = 0;
  const Index delta = n - m;
  // With an odd delta the forward walk meets the backward one; with an even delta the reverse.
  const bool forward_meets = delta % 2 != 0;
  Index k1_start = 0, k1_end = 0, k2_start = 0, k2_end = 0;
  for (Index d = 0; d < max_d; ++d) {
    for (Index k1 = -d + k1_start; k1 <= d - k1_end; k1 += 2) {
      const Index k1_at = offset + k1;
      Index x1 = (k1 == -d || (k1 != d && at(forward, k1_at - 1) < at(forward, k1_at + 1)))
                     ? at(forward, k1_at + 1)
                     : at(forward, k1_at - 1) + 1;
      Index y1 = x1 - k1;
      while (x1 < n && y1 < m && A(x1) == B(y1)) ++x1, ++y1;
      at(forward, k1_at) = x1;
      if (x1 > n) {
        k1_end += 2;  // ran off the right edge
      } else if (y1 > m) {
        k1_start += 2;  // ran off the bottom edge
      } else if (forward_meets) {
        const Index k2_at = offset + delta - k1;
        if (k2_at >= 0 && k2_at < length && at(backward, k2_at) != -1 &&
            x1 >= n - at(backward, k2_at)) {
          split_x = x1;
          split_y = y1;
          return true;
        }
      }
    }
    for (Index k2 = -d + k2_start; k2 <= d - k2_end; k2 += 2) {
      const Index k2_at = offset + k2;
      Index x2 = (k2 == -d || (k2 != d && at(backward, k2_at - 1) < at(backward, k2_at + 1)))
                     ? at(backward, k2_at + 1)
                     : at(backward, k2_at - 1) + 1;
      Index y2 = x2 - k2;
      while (x2 < n && y2 < m && A(n - x2 - 1) == B(m - y2 - 1)) ++x2, ++y2;
      at(backward, k2_at) = x2;
      if (x2 > n) {
        k2_end += 2;
      } else if (y2 > m) {
        k2_start += 2;
      } else if (!forward_meets) {
        const Index k1_at = offset + delta - k2;
        if (k1_at >= 0 && k1_at < length && at(forward, k1_at) != -1) {
          const Index x1 = at(forward, k1_at);
          const Index y1 = offset + x1 - k1_at;
          if (x1 >= n - x2) {
            split_x = x1;
            split_y = y1;
            return true;
          }
        }
      }
    }
  }
  return false;
}

void Align(const std::vector<int>& a, const std::vector<int>& b, Stretch s,
           std::vector<Edit>& out) {
  while (s.a_begin < s.a_end && s.b_begin < s.b_end &&
         a[static_cast<std::size_t>(s.a_begin)] == b[static_cast<std::size_t>(s.b_begin)]) {
    out.push_back(
        {Edit::SAME, static_cast<std::size_t>(s.a_begin), static_cast<std::size_t>(s.b_begin)});
    ++s.a_begin, ++s.b_begin;
  }
  Index tail = 0;
  while (s.a_end - tail > s.a_begin && s.b_end - tail > s.b_begin &&
         a[static_cast<std::size_t>(s.a_end - 1 - tail)] ==
             b[static_cast<std::size_t>(s.b_end - 1 - tail)]) {
    ++tail;
  }
  const Stretch middle{s.a_begin, s.a_end - tail, s.b_begin, s.b_end - tail};
  Index split_x = 0, split_y = 0;
  if (middle.a_begin == middle.a_end || middle.b_begin == middle.b_end ||
      !MiddleSplit(a, b, middle, split_x, split_y)) {
    for (Index i = middle.a_begin; i < middle.a_end; ++i) {
      out.push_back({Edit::REMOVED, static_cast<std::size_t>(i), 0});
    }
    for (Index j = middle.b_begin; j < middle.b_end; ++j) {
      out.push_back({Edit::ADDED, 0, static_cast<std::size_t>(j)});
    }
  } else {
    Align(a, b,
          {middle.a_begin, middle.a_begin + split_x, middle.b_begin, middle.b_begin + split_y},
          out);
    Align(a, b, {middle.a_begin + split_x, middle.a_end, middle.b_begin + split_y, middle.b_end},
          out);
  }
  for (Index i = tail; i > 0; --i) {
    out.push_back(
        {Edit::SAME, static_cast<std::size_t>(s.a_end - i), static_cast<std::size_t>(s.b_end - i)});
  }
}

}  // namespace

std::vector<Edit> ShortestEditScript(const std::vector<int>& a, const std::vector<int>& b,
                                     int greedy_edits) {
  const Index n = static_cast<Index>(a.size());
  const Index m = static_cast<Index>(b.size());
  std::vector<Edit> edits;
  Index head = 0;
  while (head < n && head < m &&
         a[static_cast<std::size_t>(head)] == b[static_cast<std::size_t>(head)]) {
    edits.push_back({Edit::SAME, static_cast<std::size_t>(head), static_cast<std::size_t>(head)});
    ++head;
  }
  Index tail = 0;
  while (tail < n - head && tail < m - head &&
         a[static_cast<std::size_t>(n - 1 - tail)] == b[static_cast<std::size_t>(m - 1 - tail)]) {
    ++tail;
  }
  const Stretch middle{head, n - tail, head, m - tail};
  if (!GreedyEdits(a, b, middle, greedy_edits, edits)) Align(a, b, middle, edits);
  for (Index i = tail; i > 0; --i) {
    edits.push_back({Edit::SAME, static_cast<std::size_t>(n - i), static_cast<std::size_t>(m - i)});
  }
  return edits;
}
