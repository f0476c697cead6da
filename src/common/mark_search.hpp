// Searching a text for a few marks at once.
//
// A pass over the log copy wants the lines that hold one of several marker
// texts ("Sent", "transfer completed", "CONNECT", "Calling"). Searching for
// each one in turn reads the buffer once per mark; MarkSearch reads it once
// for all of them, testing sixteen places at a time for the first and last
// byte of every mark and comparing whole marks only where both agree.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace talverin {

class MarkSearch {
 public:
  static constexpr std::size_t kMostMarks = 8;
  // No longer mark can stand within a line's first 255 bytes.
  static constexpr std::size_t kLongestMark = 255;
  // The bytes after a text that a search may read when the caller lets it
  // (`readable`): a buffer that has this many to spare after its text is
  // searched at full speed to its end.
  static constexpr std::size_t kReadAhead = kLongestMark + 16;

  // Up to kMostMarks marks of 1 to kLongestMark bytes. The texts are not
  // copied: they must outlive the search (string literals, as a pass names
  // them).
  MarkSearch(std::initializer_list<std::string_view> marks);

  // The first place in b[from, to) at which one of the marks begins and
  // ends before `to`; `to` when there is none. With `which`, the marks that
  // begin there, a bit for each (bit k for the k-th mark given). `readable`
  // (at least `to`) is the end of the bytes at `b` that may be read; past
  // `to` they only speed the search.
  std::size_t Find(const char* b, std::size_t from, std::size_t to, unsigned* which = nullptr,
                   std::size_t readable = 0) const;
  // The marks that stand in `text`, a bit for each (bit k for the k-th mark
  // given); 0 when none does. A line is short: each mark is looked for on
  // its own, which for a few dozen bytes is quicker than the steps.
  unsigned In(std::string_view text) const;
  // The marks that `text` begins with, a bit for each.
  unsigned Begins(std::string_view text) const;
  // The length of the k-th mark.
  std::size_t Size(unsigned k) const { return marks_[k].size(); }

 private:
  // The marks that begin at b[at] and end before `to`, a bit for each.
  unsigned MatchAt(const char* b, std::size_t at, std::size_t to) const;
  // Calls visit(place) for the places of b[from, to) at which a mark may
  // begin, in order, until it returns true; returns that place or `to`.
  template <typename F>
  std::size_t Visit(const char* b, std::size_t from, std::size_t to, std::size_t readable, F visit) const;

  std::array<std::string_view, kMostMarks> marks_{};
  std::size_t count_ = 0;
  std::size_t longest_ = 0;
#if defined(__SSE2__)
  // Each mark's first and last byte in all sixteen lanes.
  __m128i firsts_[kMostMarks] = {};
  __m128i lasts_[kMostMarks] = {};
#endif
};

}  // namespace talverin
