// Test support for the reports: a scratch system with a fixed clock and an
// in-memory screen, and the messages that a run posted into a Fido *.MSG
// directory.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "common/clock.hpp"
#include "common/datetime.hpp"
#include "common/run_config.hpp"
#include "common/screen.hpp"
#include "digest/log_window.hpp"
#include "support/testkit.hpp"

namespace talverin::reports::testing {

struct Posted {
  int number = 0;
  std::string from, to, subject;
  std::string text;  // after the 190-byte header
};

// The messages of a *.MSG directory, by number.
inline std::vector<Posted> PostedMessages(const std::string& dir) {
  std::vector<Posted> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    const std::size_t point = name.find('.');
    if (point == std::string::npos || point == 0) continue;
    std::string ext = name.substr(point + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != "msg" || name.find_first_not_of("0123456789") != point) continue;
    const std::string bytes = testkit::ReadFile(e.path().string());
    if (bytes.size() < 190) continue;
    Posted p;
    p.number = std::atoi(name.c_str());
    p.from = get_cstr(bytes, 0, 36);
    p.to = get_cstr(bytes, 36, 36);
    p.subject = get_cstr(bytes, 72, 72);
    p.text = bytes.substr(190);
    found.push_back(p);
  }
  std::sort(found.begin(), found.end(), [](const Posted& a, const Posted& b) { return a.number < b.number; });
  return found;
}

// A message's text without the control lines (those starting with ^A) that
// the message format adds in front of the body, and without a closing NUL.
inline std::string BodyOf(const Posted& message) {
  std::string body;
  std::size_t start = 0;
  const std::string& t = message.text;
  while (start < t.size()) {
    std::size_t end = t.find('\r', start);
    std::size_t next = end == std::string::npos ? t.size() : end + 1;
    if (t[start] != '\x01' && t[start] != '\0') body.append(t, start, next - start);
    start = next;
  }
  return body;
}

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
