#include "common/mark_search.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace talverin {

namespace {

#if defined(__SSE2__)
// The first and last bytes of K marks in all sixteen lanes, and the marks'
// lengths, as local values: the tests below keep them in registers.
template <std::size_t K>
struct Lanes {
  __m128i firsts[K];
  __m128i lasts[K];
  std::size_t lengths[K];
};

// The places among the sixteen from `at` at which mark k or a later one may
// begin: its first and last bytes agree. `head` holds the bytes at `at`.
// Unrolled over the marks by the template.
template <std::size_t K, std::size_t k = 0>
[[gnu::always_inline]] inline __m128i MarkHits(const Lanes<K>& lanes, const char* at, __m128i head) {
  const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + lanes.lengths[k] - 1));
  const __m128i here = _mm_and_si128(_mm_cmpeq_epi8(head, lanes.firsts[k]), _mm_cmpeq_epi8(tail, lanes.lasts[k]));
  if constexpr (k + 1 < K) {
    return _mm_or_si128(here, MarkHits<K, k + 1>(lanes, at, head));
  } else {
    return here;
  }
}

// The places in b[i, i + 16) at which one of the marks may begin, a bit per
// place, the lowest for b[i].
template <std::size_t K>
[[gnu::always_inline]] inline std::uint64_t Candidates(const Lanes<K>& lanes, const char* b, std::size_t i) {
  const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(MarkHits<K>(lanes, b + i, head)));
}

// The steps over b[i, to), each of sixteen places reading b[i, i + 15 +
// longest): `visit` for every place that may hold a mark, in order, until
// it returns true; that place, or `to`. Sixty-four places a step over a
// long text: most steps find nothing, and one test for four is cheaper.
template <std::size_t K, typename Visit>
std::size_t Steps(const char* b, std::size_t i, std::size_t to, const __m128i* firsts, const __m128i* lasts,
                  const std::size_t* lengths, Visit& visit) {
  Lanes<K> lanes;
  for (std::size_t k = 0; k < K; ++k) {
    lanes.firsts[k] = firsts[k];
    lanes.lasts[k] = lasts[k];
    lanes.lengths[k] = lengths[k];
  }
  auto confirm = [&](std::size_t at, std::uint64_t mask) {
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t place = at + static_cast<std::size_t>(std::countr_zero(mask));
      if (visit(place)) return place;
    }
    return to;
  };
  for (; i + 64 <= to && to - i >= 256; i += 64) {
    const std::uint64_t mask = Candidates(lanes, b, i) | Candidates(lanes, b, i + 16) << 16 |
                               Candidates(lanes, b, i + 32) << 32 | Candidates(lanes, b, i + 48) << 48;
    if (mask == 0) continue;
    if (const std::size_t place = confirm(i, mask); place < to) return place;
  }
  for (; i < to; i += 16) {
    std::uint64_t mask = Candidates(lanes, b, i);
    if (to - i < 16) mask &= (std::uint64_t{1} << (to - i)) - 1;
    if (mask == 0) continue;
    if (const std::size_t place = confirm(i, mask); place < to) return place;
  }
  return to;
}
#endif

}  // namespace

MarkSearch::MarkSearch(std::initializer_list<std::string_view> marks) {
  if (marks.size() == 0 || marks.size() > kMostMarks) throw std::invalid_argument("MarkSearch: 1 to 8 marks");
  for (std::string_view mark : marks) {
    if (mark.empty() || mark.size() > kLongestMark) throw std::invalid_argument("MarkSearch: a mark of 1 to 255 bytes");
#if defined(__SSE2__)
    firsts_[count_] = _mm_set1_epi8(mark.front());
    lasts_[count_] = _mm_set1_epi8(mark.back());
#endif
    marks_[count_++] = mark;
    longest_ = std::max(longest_, mark.size());
  }
}

unsigned MarkSearch::MatchAt(const char* b, std::size_t at, std::size_t to) const {
  unsigned found = 0;
  for (std::size_t k = 0; k < count_; ++k) {
    const std::string_view mark = marks_[k];
    if (at + mark.size() > to || b[at] != mark.front()) continue;
    // Marks are short: compared in place rather than through a call.
    std::size_t j = 1;
    while (j < mark.size() && b[at + j] == mark[j]) ++j;
    if (j == mark.size()) found |= 1u << k;
  }
  return found;
}

template <typename F>
std::size_t MarkSearch::Visit(const char* b, std::size_t from, std::size_t to, std::size_t readable, F visit) const {
#if defined(__SSE2__)
  std::size_t lengths[kMostMarks];
  for (std::size_t k = 0; k < count_; ++k) lengths[k] = marks_[k].size();
  auto steps = [&](const char* text, std::size_t i, std::size_t end, auto& at) {
    switch (count_) {
      case 1: return Steps<1>(text, i, end, firsts_, lasts_, lengths, at);
      case 2: return Steps<2>(text, i, end, firsts_, lasts_, lengths, at);
      case 3: return Steps<3>(text, i, end, firsts_, lasts_, lengths, at);
      case 4: return Steps<4>(text, i, end, firsts_, lasts_, lengths, at);
      case 5: return Steps<5>(text, i, end, firsts_, lasts_, lengths, at);
      case 6: return Steps<6>(text, i, end, firsts_, lasts_, lengths, at);
      case 7: return Steps<7>(text, i, end, firsts_, lasts_, lengths, at);
      default: return Steps<8>(text, i, end, firsts_, lasts_, lengths, at);
    }
  };
  // In place as far as a step's reading stays within what may be read.
  const std::size_t reach = 14 + longest_;
  std::size_t i = from;
  if (readable > reach) {
    const std::size_t end = std::clamp(readable - reach, from, to);
    if (const std::size_t at = steps(b, i, end, visit); at < end) return at;
    i = end;
  }
  // The places after that, and the whole of a text too short for a step,
  // from a copy with blanks after it: a step reads no byte past what may be
  // read.
  char room[16 + kLongestMark];
  const std::size_t window = 15 + longest_;
  for (; i < to; i += 16) {
    const std::size_t have = std::min(to - i, window);
    std::memcpy(room, b + i, have);
    std::memset(room + have, 0, window - have);
    auto shifted = [&, base = i](std::size_t at) { return visit(base + at); };
    if (const std::size_t at = steps(room, 0, std::min<std::size_t>(16, to - i), shifted); at < 16 && at < to - i) {
      return i + at;
    }
  }
  return to;
#else
  (void)readable;
  for (std::size_t i = from; i < to; ++i) {
    if (visit(i)) return i;
  }
  return to;
#endif
}

std::size_t MarkSearch::Find(const char* b, std::size_t from, std::size_t to, unsigned* which,
                             std::size_t readable) const {
  unsigned found = 0;
  const std::size_t at = Visit(b, from, to, std::max(readable, to), [&](std::size_t place) {
    found = MatchAt(b, place, to);
    return found != 0;
  });
  if (which != nullptr) *which = found;
  return at;
}

unsigned MarkSearch::In(std::string_view text) const {
  unsigned found = 0;
  for (std::size_t k = 0; k < count_; ++k) {
    if (text.find(marks_[k]) != std::string_view::npos) found |= 1u << k;
  }
  return found;
}

unsigned MarkSearch::Begins(std::string_view text) const { return MatchAt(text.data(), 0, text.size()); }

}  // namespace talverin
