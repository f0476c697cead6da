// Download counters in files.bbs: every file sent in answer to a request has
// the counter of its line in the files.bbs of its directory raised, as in
// "NEWS.ZIP  [07] The week's news" becoming [08].
#pragma once

#include <string>

namespace talverin::reports {

// For every path of the request list, raises the counter of each line of the
// directory's files.bbs that contains the file's name; then deletes the
// list. A directory without files.bbs is passed over, and so is a files.bbs
// that may not be written (shown on the screen and in the run log).
void UpdateDownloadCounters();

// Raises the counter after the first "[" of a files.bbs line: the two
// characters there read as a decimal number (not a number counts as 0) plus
// one, written back as two digits when below 10 and in plain decimal above,
// in place of those two characters. A counter that already has three digits
// or more is read and replaced whole. False, and the line unchanged, when it
// holds no "[".
bool RaiseDownloadCounter(std::string& line);

}  // namespace talverin::reports
