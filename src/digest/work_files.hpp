// The four operations on the work files that pass results between the steps
// of a run. Names are found without regard to case in their directory.
#pragma once

#include <string>

namespace talverin::digest {

bool FileExists(const std::string& name);
// 0 = copied, 1 = the source does not exist.
int CopyWholeFile(const std::string& source, const std::string& destination);
// 0 = deleted, 1 = there was no such file.
int RemoveFile(const std::string& name);
void SortTextFile(const std::string& source, const std::string& destination);

}  // namespace talverin::digest
