// Includes point one way: common below everything; digest (the log) and
// msgbase (the message bases, which know nothing of the log) on it;
// reports and costshare on those; run on top. A header of a higher or a
// sibling subsystem fails here, naming the file and the line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "support/testkit.hpp"

namespace talverin {
namespace {

const std::map<std::string, std::set<std::string>> kMayInclude = {
    {"common", {"common"}},
    {"digest", {"common", "digest"}},
    {"msgbase", {"common", "msgbase"}},
    {"reports", {"common", "digest", "msgbase", "reports"}},
    {"costshare", {"common", "digest", "msgbase", "costshare"}},
    {"run", {"common", "digest", "msgbase", "reports", "costshare", "run"}},
};

TEST(IncludeDirection, NoSubsystemIncludesAHigherOne) {
  namespace fsys = std::filesystem;
  const fsys::path src = testkit::SourcePath("src");
  int files = 0;
  std::string wrong;
  for (const auto& e : fsys::recursive_directory_iterator(src)) {
    if (!e.is_regular_file()) continue;
    const std::string ext = e.path().extension().string();
    if (ext != ".cpp" && ext != ".hpp") continue;
    const std::string subsystem = fsys::relative(e.path(), src).begin()->string();
    auto allowed = kMayInclude.find(subsystem);
    ASSERT_NE(allowed, kMayInclude.end()) << "a subsystem without a rule: " << subsystem;
    ++files;
    std::ifstream in(e.path());
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      if (line.rfind("#include \"", 0) != 0) continue;
      const std::string target = line.substr(10, line.find('/', 10) - 10);
      if (kMayInclude.count(target) != 0 && allowed->second.count(target) == 0) {
        wrong += "\n  " + fsys::relative(e.path(), src).string() + ":" + std::to_string(n) + " " + line;
      }
    }
  }
  EXPECT_GT(files, 50);
  EXPECT_EQ(wrong, "") << "includes against the direction:";
}

}  // namespace
}  // namespace talverin
