// Test support for Ezycom bases: what a base holds, file by file, and
// which files a step changed.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/testkit.hpp"

namespace talverin::msgbase::testing {

// Every entry under a directory with its bytes ("<dir>" for a directory).
inline std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    files[e.path().string()] = e.is_regular_file() ? testkit::ReadFile(e.path().string()) : "<dir>";
  }
  return files;
}

// The entries that differ between two snapshots: a short message where a
// comparison of whole snapshots would print kilobytes of zeros.
inline std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                        const std::map<std::string, std::string>& after) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : after) {
    auto it = before.find(name);
    if (it == before.end() || it->second != bytes) names.push_back(name);
  }
  for (const auto& [name, bytes] : before) {
    if (!after.contains(name)) names.push_back(name + " (gone)");
  }
  return names;
}

}  // namespace talverin::msgbase::testing
