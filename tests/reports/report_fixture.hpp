// Test support for the reports: a scratch system with a fixed clock and an
// in-memory screen. Posted messages are read back with
// support/posted_messages.hpp.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/datetime.hpp"
#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "common/run_config.hpp"
#include "common/screen.hpp"
#include "digest/log_window.hpp"
#include "reports/list_parts.hpp"
#include "support/testkit.hpp"

namespace talverin::reports::testing {

// The lines of a text file (CR LF ends), without their line ends.
inline std::vector<std::string> LinesOf(const std::string& contents) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < contents.size()) {
    std::size_t end = contents.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(contents.substr(start));
      break;
    }
    lines.push_back(contents.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// How a step ends with the long files read in parts or whole, and with
// `fault` (when given) armed on the file layer: "code operation path" for
// a file-error ending, otherwise what `result` gives.
inline std::string EndingInParts(bool inParts, const CallFault* fault, const std::function<void()>& step,
                                 const std::function<std::string()>& result) {
  FaultyFileSystem faulty;
  std::optional<ScopedFs> scoped;
  if (fault != nullptr) {
    faulty.FailCall(*fault);
    scoped.emplace(faulty);
  }
  SetInPartsForTesting(inParts);
  std::string ending;
  try {
    step();
  } catch (const FileError& e) {
    ending = std::to_string(e.code()) + " " + e.operation() + " " + e.path();
  }
  SetInPartsForTesting(std::nullopt);
  scoped.reset();
  return ending.empty() ? result() : ending;
}

// A step that reads a long file in parts ends as it ends reading it whole
// when a read fails at once or later, or a write fails: `ending(inParts,
// fault)` is EndingInParts of the step; `whole`, its result without a
// fault, is not what a failure gives.
inline void ExpectFailuresInPartsEndAsWhole(const std::function<std::string(bool, const CallFault*)>& ending,
                                            const std::string& whole) {
  const CallFault faults[] = {{1, EIO, kCallRead, false, true},
                              {6, EIO, kCallRead, false, true},
                              {1, ENOSPC, kCallWrite, false, true}};
  for (const CallFault& fault : faults) {
    SCOPED_TRACE(std::to_string(fault.calls) + " #" + std::to_string(fault.nth));
    const std::string failed = ending(false, &fault);
    EXPECT_NE(failed, whole);
    EXPECT_EQ(ending(true, &fault), failed);
  }
}

// A scratch directory as the current directory, a fixed clock, a screen in
// memory, and the configuration of a system that posts into "netmail".
class ReportTest : public ::testing::Test {
 protected:
  ReportTest() {
    std::filesystem::create_directory("netmail");
    config.configFile = "TALVERIN.CFG";
    config.name = "Joe Sysop";
    config.bbs = "The Test Board";
    config.nodeAddr = "1:234/5";
    config.msgDir = "Fnetmail";
    config.reportName = "SUMMARY.RPT";
    period.periodStart = PackStampText("15 Aug 94  14:03:26");
    period.periodStartDate = "15 Aug 94";
    period.periodStartTime = "14:03.26";
    period.lastEntryDate = "16 Aug 94";
    period.lastEntryTime = "09:10.00";
    period.accumulationStart = PackStampText("01 Jan 94  00:00:00");
  }

  testkit::TempDir dir;
  FixedClock clock{MakeTime(1994, 8, 16, 10, 0, 0)};
  ScopedClock useClock{clock};
  MemoryScreen screen;
  ScopedScreen useScreen{screen};
  RunConfig config;
  digest::LogPeriod period;
};

}  // namespace talverin::reports::testing
