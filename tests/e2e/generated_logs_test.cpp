// Whole runs of the real program over generated mailer logs of several
// shapes: noise lines that look like day headers, lines far beyond 255
// bytes, LF, CR and CR LF mixed, a period that starts in the middle of a
// day, and a period with nothing in it. The daily shapes are a few
// megabytes, so the passes cross their read buffers and pass over whole
// days before the period. Every file the run leaves (reports, posted
// messages, run log, last-run record, cost-share files, long-distance log,
// files.bbs) is compared with goldens written by a build that read every
// pass line by line from the start of the copy and sorted in memory: the
// faster reading must change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "common/datetime.hpp"
#include "digest/log_window.hpp"
#include "log_generator.hpp"
#include "support/testkit.hpp"

namespace talverin {
namespace {

namespace fsys = std::filesystem;
using testkit::CrLf;
using testkit::MatchesGolden;
using testkit::ReadFile;
using testkit::WriteFile;

const std::string kGolden = "tests/e2e/golden/generated_logs/";

enum class LineEnds { kAsGenerated, kMixed };
enum class Period { kWholeLog, kFromMark, kAfterTheEnd };

struct Shape {
  const char* name;
  std::uint64_t bytes;
  std::uint32_t seed;
  LineEnds ends;
  bool dashedNoise;
  bool dashedHeaders;
  Period period;
};

// Lines with dashes as a day header has them, that are no headers; and
// lines that begin with "---" and so are headers, but of no date.
const char* const kDashedNoise[] = {
    "+ 12:10:00  Sysop: ---=== Cool Dude ===---",
    "  ----------  Tue 16 Aug 94",
    "* 12:20:20  Rcvd-Z D:\\INBOUND\\file---name.zip",
    "          --- chat ends ---",
};
const char* const kDashedHeaders[] = {"------------------------------", "--- 12:00:05  Sysop paged"};

// Re-ends the lines of the generated log and mixes in the noise lines.
std::string Reshape(const std::string& log, const Shape& shape) {
  std::string out;
  out.reserve(log.size() + log.size() / 8);
  std::uint32_t state = shape.seed * 2654435761u + 1;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  const char* const kEnds[] = {"\n", "\r", "\r\n"};
  std::size_t lines = 0;
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find_first_of("\r\n", at);
    if (end == std::string::npos) end = log.size();
    std::size_t after = end;
    if (after < log.size()) after += log.compare(end, 2, "\r\n") == 0 ? 2 : 1;
    out.append(log, at, end - at);
    if (shape.ends == LineEnds::kMixed) {
      out += kEnds[next() % 3];
    } else {
      out.append(log, end, after - end);
    }
    at = after;
    if (!shape.dashedNoise) continue;
    ++lines;
    if (lines % 41 == 0) out += std::string(kDashedNoise[next() % 4]) + "\r\n";
    if (shape.dashedHeaders && lines % 1999 == 0) out += std::string(kDashedHeaders[next() % 2]) + "\r\n";
    if (lines % 3001 == 0) {
      // The dashes and the colon lie beyond the 255 bytes that are read.
      out += std::string(300, 'y') + "---" + std::string(100, 'z') + ": x\r\n";
    }
  }
  return out;
}

const char* const kFileList = "D:\\FILES\\files.bbs";

const char* const kRequestable[] = {"NODEDIFF.A23", "README.TXT",   "PROGRAM.ZIP", "NEWFILES.TXT",
                                    "ALLFILES.ARJ", "FDN23.LZH",    "SYSOP.PAK",   "GAMES.ZOO",
                                    "NODELIST.123", "TOOLS.ARC",    "DOC",         "ABCDEFGH.001"};

// Sets up a system whose hubs and nodes are among those the generator
// calls, runs RESET, gives the run its last-run record and runs it; returns
// the progress lines of the run, which --verbose shows off a terminal.
std::string RunOver(const Shape& shape) {
  const bench::GeneratedLog gen = bench::GenerateLog("generated.log", shape.bytes, shape.seed, 0.97);
  WriteFile("mailer.log", Reshape(ReadFile("generated.log"), shape));
  fsys::remove("generated.log");
  fsys::create_directory("netmail");
  WriteFile("TALVERIN.CFG",
            CrLf({"NAME Gen Sysop", "BBS Generated Board", "NODEADDR 1:234/5", "MSGDIR Fnetmail", "LOG mailer.log",
                  "REPORTNAME daily.rpt", "DETAILED Y", "REQUESTREPORT Y", "FILESBBS Y", "COSTFILE cost.tbl",
                  "HUBLIST hubs.lst", "NODELIST nodes.lst", "LDLOG Yes", "ADDCOST FLAT 25"}));
  WriteFile("cost.tbl", CrLf({"DIAL PREFIX 713", "COST LOCAL 5", "1-800 25", "1-713-555-1 40", "1- 15"}));
  WriteFile("hubs.lst", CrLf({"2:101/1 Hal Hub", "3:102/2 Hub Two"}));
  WriteFile("nodes.lst", CrLf({"HUB 2:101/1", "1:103/3 Cy Charlie", "2:104/4 Dee Delta", "HUB 3:102/2",
                               "3:105/5 Ed Echo", "1:106/6 Flo Foxtrot"}));
  // The answered requests name D:\FILES\...; here that is one file name.
  std::vector<std::string> list;
  for (std::size_t i = 0; i < std::size(kRequestable); ++i) {
    list.push_back(std::string(kRequestable[i]) + " [0" + std::to_string(i % 10) + "] a file");
  }
  WriteFile(kFileList, CrLf(list));

  testkit::RunResult r = testkit::RunTalverin({"RESET"}, "1996-01-02 03:04:05");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  digest::LastRunRecord record;
  switch (shape.period) {
    case Period::kWholeLog:
      fsys::remove("TALVERIN.LR");
      break;
    case Period::kFromMark:
      record = {PackStampText(gen.markStamp), PackStampText(gen.markStamp), 12345};
      break;
    case Period::kAfterTheEnd:
      record = {PackStampText("31 Dec 99  23:59:58"), PackStampText("01 Jan 90  00:00:00"), 777};
      break;
  }
  if (shape.period != Period::kWholeLog) {
    WriteFile("TALVERIN.LR", std::string(as_view(digest::EncodeLastRunRecord(record))));
  }
  r = testkit::RunTalverin({"--verbose"}, "1996-01-02 04:05:06");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return r.output;
}

TEST(GeneratedLogs, EveryOutputFileIsAsTheLineByLineReadingMadeIt) {
  const Shape shapes[] = {
      {"first_run", 60000, 3, LineEnds::kAsGenerated, true, true, Period::kWholeLog},
      {"mixed_ends_first_run", 40000, 5, LineEnds::kMixed, false, false, Period::kWholeLog},
      {"mid_day", 2600000, 7, LineEnds::kMixed, true, false, Period::kFromMark},
      {"empty_period", 1300000, 9, LineEnds::kAsGenerated, true, false, Period::kAfterTheEnd},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    testkit::TempDir dir;
    const std::string screen = RunOver(shape);
    const std::string golden = kGolden + shape.name + "/";
    EXPECT_TRUE(MatchesGolden(golden + "screen.txt", screen));
    for (const char* file : {"daily.rpt", "daily.dtl", "TALVERIN.LOG", "TALVERIN.LR", "LDCalls.LOG",
                             "HUBCOST.DAT", "NODECOST.DAT"}) {
      EXPECT_TRUE(MatchesGolden(golden + file, ReadFile(file)));
    }
    EXPECT_TRUE(MatchesGolden(golden + "files.bbs", ReadFile(kFileList)));
    std::vector<std::string> messages;
    for (const auto& e : fsys::directory_iterator("netmail")) messages.push_back(e.path().filename().string());
    std::sort(messages.begin(), messages.end());
    // The summary, the detailed report and the file-request report.
    EXPECT_EQ(messages, (std::vector<std::string>{"2.msg", "3.msg", "4.msg"}));
    for (const std::string& m : messages) EXPECT_TRUE(MatchesGolden(golden + m, ReadFile("netmail/" + m)));
    // Nothing of the run is left over: no work file, no sorted run.
    std::vector<std::string> left;
    for (const auto& e : fsys::directory_iterator(".")) {
      const std::string name = e.path().filename().string();
      if (name.find("$$") != std::string::npos || name.starts_with(".talverin-sort-") || name == "FRR.dat") {
        left.push_back(name);
      }
    }
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace talverin
