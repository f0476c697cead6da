// Sorting lines held in memory, in the order of the external sort: unsigned
// bytes, a prefix before the longer line.
//
// The lines are views into one block of text; the sort moves only their
// entries. It is a radix sort on eight bytes of the line at a time, kept in
// the entry: lists whose lines share a long beginning (a node address
// padded to twenty places) are sorted without comparing those bytes over
// and over. Equal lines are the same bytes, so the order among them cannot
// show. Large sorts share their parts out to a few threads; they touch
// nothing but the memory given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace talverin {

struct LineEntry {
  std::uint64_t key;  // scratch of the sort
  std::uint32_t at;   // the line's offset in the text
  std::uint32_t size;  // 1 to 255 bytes
};

inline std::string_view LineOf(const char* text, const LineEntry& e) { return {text + e.at, e.size}; }

// Sorts [first, last) by their lines in `text`, on up to `threads` threads
// (the calling one included).
void SortLineEntries(const char* text, LineEntry* first, LineEntry* last, unsigned threads);

// The threads a sort of this machine uses when `sortsAtOnce` sorts run at
// the same time: the processors shared among them, and a few at most, as
// other work of the run goes on meanwhile.
unsigned SortThreads(std::size_t sortsAtOnce = 1);

}  // namespace talverin
