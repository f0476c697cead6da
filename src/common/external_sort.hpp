// Sorting a text file of any size in a fixed amount of memory.
//
// The lines are read in runs that fit the memory budget; each run is sorted
// and, when the file holds more than one run, written to a temporary file
// beside the destination; the runs are then merged. Lines compare as
// unsigned bytes ("/" before "0", "Z" before "a", 0x80 and up last), a
// prefix before the longer line, equal lines in their order in the file, and
// empty lines are dropped: the result is that of a stable sort of the whole
// file at once. The temporary files are removed on every way out, a failure
// included.
#pragma once

#include <cstddef>
#include <string>

#include "common/line_sort.hpp"

namespace talverin {

// Bytes the lines of a run take in memory: their text as it was read and
// sixteen bytes a line. The buffers of the files read and written take
// about three megabytes more.
inline constexpr std::size_t kSortMemoryBudget = 20u << 20;

// The name prefix of the sorted runs, so a run killed part way leaves files
// that the next one recognises as its own debris.
inline constexpr const char* kSortRunPrefix = ".talverin-sort-";

// Writes the non-empty lines of `source` sorted to `destination` (created or
// emptied), the lines in memory sorted on up to `threads` threads. Errors
// are file-error endings.
void SortLinesOfFile(const std::string& source, const std::string& destination,
                     std::size_t memoryBudget = kSortMemoryBudget, unsigned threads = SortThreads());

}  // namespace talverin
