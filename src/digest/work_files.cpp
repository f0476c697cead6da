#include "digest/work_files.hpp"


namespace talverin::digest {

bool FileExists(const std::string&) { return {}; }
int CopyWholeFile(const std::string&, const std::string&) { return {}; }
int RemoveFile(const std::string&) { return {}; }
void SortTextFile(const std::string&, const std::string&) { }

}  // namespace talverin::digest
