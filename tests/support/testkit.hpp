// Test support: a fresh temporary directory as the current directory, file
// helpers, and golden-file comparison.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace talverin::testkit {

// Creates a fresh directory under the system's temporary directory and makes
// it the current directory; the old one is restored and the directory
// removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string oldCwd_;
};

void WriteFile(const std::string& path, std::string_view contents);
std::string ReadFile(const std::string& path);  // "" when missing
bool Exists(const std::string& path);

// Lines joined with CR LF, each line ended by CR LF.
std::string CrLf(const std::vector<std::string>& lines);

// Path of a file in the source tree, relative to its root.
std::string SourcePath(const std::string& relative);

// Compares `actual` with the golden file; on a difference the message names
// the first differing line. With TALVERIN_UPDATE_GOLDEN=1 in the environment
// the golden file is rewritten instead.
::testing::AssertionResult MatchesGolden(const std::string& goldenRelativePath,
                                         const std::string& actual);

// The words that run a shell command with its clock stopped at `when`
// ("2024-03-14 10:21:34"), to be put in front of the command.
std::string FakeTimePrefix(const std::string& when);

// Copies the sample system into the current directory with its MSGDIR and
// BBS lines replaced.
void CopySampleSystem(const std::string& msgDir, const std::string& bbs = "The Sample Board");

// `count` sample systems in new directories prefix + "p0", "p1", ... that
// all post into `msgDir`, each with the BBS name "Board " + its directory.
std::vector<std::string> SampleSystemsSharing(const std::string& msgDir, const std::string& prefix,
                                              int count);

struct RunResult {
  int exitCode = -1;
  std::string output;  // stdout and stderr
};
// Runs the built talverin in the current directory with `args`; with a
// non-empty `fakeTime` ("2024-03-14 10:21:34") under faketime.
RunResult RunTalverin(const std::vector<std::string>& args, const std::string& fakeTime = "");
// Runs a shell command; `output` is what it wrote to standard output.
RunResult RunShell(const std::string& command);

// Starts the built talverin at once in each of `dirs` (with TALVERIN.CFG)
// and waits for them all; each leaves its output in `out` and its exit
// code in `rc` there. False when the shell could not run them.
bool RunTalverinAtOnce(const std::vector<std::string>& dirs, const std::string& fakeTime = "");

}  // namespace talverin::testkit
