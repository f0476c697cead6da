// The four operations on the work files that pass results between the steps
// of a run (the poster reads its report files with them too). Names are found without regard to case in their directory; a
// file that does not exist yet is created with the name as given.
#pragma once

#include <cstddef>
#include <string>

#include "common/line_reader.hpp"

namespace talverin {

// True for an entry of any kind, directories included. "*" and "?" in the
// last component match as a directory search does, in either case.
bool FileExists(const std::string& name);
// 0 = copied, 1 = the source does not exist (the destination is untouched).
// A failed or short write ends the run with FileError 101. With
// `lineStarts`, whose mark is set, the lines of the copy that begin with the
// mark are listed in it as well, read from the copy while it is made; it
// stays incomplete where that cannot be done.
int CopyWholeFile(const std::string& source, const std::string& destination,
                  LineStartIndex* lineStarts = nullptr);
// 0 = deleted, 1 = there was no such file.
int RemoveFile(const std::string& name);
// Writes the non-empty lines of `source` to `destination` in ascending
// unsigned byte order, duplicates kept. Nothing happens when the source is
// missing. Sorts that run at the same time share the memory of one and the
// processors: each holds its part of the budget and of the threads.
void SortTextFile(const std::string& source, const std::string& destination, std::size_t sortsAtOnce = 1);
// The memory the sort may hold (0: its normal budget). Tests set a few
// bytes so that the lists of a small run are sorted in many runs.
void SetSortBudgetForTesting(std::size_t bytes);

}  // namespace talverin
