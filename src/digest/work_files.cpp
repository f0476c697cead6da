/*
 * Picks names out of the work-file table by flag, building each list once, on first call, and
 * handing out references to it afterwards.
 */
#include "digest/work_files.hpp"

namespace talverin::digest {

namespace {

// Keeps the table's order, which the clean-up list promises its callers.
std::vector<std::string> NamesOfFilesWith(bool WorkFile::*flag) {
  std::vector<std::string> names;
  for (const WorkFile& file : kWorkFiles) {
    if (file.*flag) names.emplace_back(file.name);
  }
  return names;
}

}  // namespace

const std::vector<std::string>& CleanUpFileNames() {
  static const std::vector<std::string> names = NamesOfFilesWith(&WorkFile::cleanedUp);
  return names;
}

const std::vector<std::string>& DebrisFileNames() {
  // Static, so the returned reference outlives the call.
  static const std::vector<std::string> names = NamesOfFilesWith(&WorkFile::debris);
  return names;
}

}  // namespace talverin::digest
