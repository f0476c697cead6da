// The readings of the end of the copy and the search for the period start
// take short cuts; they must give exactly what a plain reading of the copy
// from its first line gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/datetime.hpp"
#include "common/line_reader.hpp"
#include "digest/log_window.hpp"
#include "support/testkit.hpp"

namespace talverin::digest {
namespace {

using testkit::CrLf;
using testkit::WriteFile;

void WriteLastRun(PackedDateTime lastRun) {
  Bytes b = EncodeLastRunRecord({lastRun, 0, 0});
  WriteFile("TALVERIN.LR", std::string(as_view(b)));
}

LogPeriod EstablishPeriod() {
  RunConfig config;
  config.configFile = "TALVERIN.CFG";
  LogPeriod p;
  FindPeriodStartDate(config, p);
  FindPeriodStartTime(config, p);
  FindLastEntryDate(config, p);
  FindLastEntryTime(config, p);
  LoadPeriod(config, p);
  return p;
}

// ---- Long logs: the last entry far from the end ----------------------------------------

TEST(LogWindow, LastEntryFarFromTheEndOfALongCopy) {
  testkit::TempDir dir;
  std::string filler;
  for (int i = 0; i < 60000; ++i) filler += "  modem noise without a time\r\n";  // ~1.8 MB
  // The 16 Aug header stands inside the run that follows the 15 Aug header
  // and is never looked at, however far before the end that run begins.
  WriteFile(kLogCopy, CrLf({"----------  Sun 14 Aug 94", "+ 09:00:00  x", "----------  Mon 15 Aug 94"}) + filler +
                          CrLf({"----------  Tue 16 Aug 94", "  more noise"}) + filler +
                          CrLf({"+ 10:00:00  the last entry"}) + filler);
  LogPeriod p = EstablishPeriod();
  EXPECT_EQ(p.lastEntryDate, "15 Aug 94");
  EXPECT_EQ(p.lastEntryTime, "10:00.00");
}

TEST(LogWindow, AColonBeyondTheFirst255BytesDoesNotMakeAnEntry) {
  testkit::TempDir dir;
  // The long line has a colon far beyond its first 255 bytes, near where a
  // reading of the last 256 KiB of the copy begins; that part of the line
  // must not be taken for a line of its own.
  std::string longLine = "  " + std::string(3 << 20, 'y') + ":" + std::string((256 << 10) - 100, 'z');
  WriteFile(kLogCopy, CrLf({"----------  Mon 15 Aug 94", "+ 10:00:00  x", "----------  Tue 16 Aug 94", longLine}));
  LogPeriod p = EstablishPeriod();
  EXPECT_EQ(p.lastEntryDate, "15 Aug 94");
  EXPECT_EQ(p.lastEntryTime, "10:00.00");
}

// The plain readings, line by line from the start of the copy.
struct Reference {
  std::string lastEntryDate, lastEntryTime;
  std::uint64_t startOffset = 0;
};

std::string RefDate(std::string_view line) {
  std::string text(line.size() > 12 ? line.substr(12) : std::string_view());
  while (!text.empty() && text.back() == ' ') text.pop_back();
  std::size_t b = text.find_first_not_of(' ');
  text = b == std::string::npos ? "" : text.substr(b);
  return text.size() > 4 ? text.substr(4) : "";
}

std::string RefTime(std::string_view line) {
  std::string t(line.size() > 2 ? line.substr(2, 8) : std::string_view());
  if (t.empty()) return t;
  std::size_t n = t.size() - 1;  // the second colon, or the last character
  int seen = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == ':' && ++seen == 2) {
      n = i;
      break;
    }
  }
  t[n] = '.';
  return t;
}

Reference ReadPlainly(PackedDateTime periodStart) {
  Reference r;
  LineReader reader(kLogCopy);
  std::string_view line;
  while (reader.Next(line)) {
    if (!line.starts_with("---")) continue;
    std::string date = RefDate(line);
    while (reader.Next(line)) {
      if (line.find(':') == std::string_view::npos) continue;
      r.lastEntryDate = date;
      break;
    }
  }
  reader.Rewind();
  while (reader.Next(line)) {
    if (line.find(':') != std::string_view::npos) r.lastEntryTime = RefTime(line);
  }
  reader.Rewind();
  std::string date;
  bool header = false;
  while (!header && reader.Next(line)) {
    if (!line.starts_with("---")) continue;
    date = RefDate(line);
    header = true;
  }
  while (header && reader.Next(line)) {
    bool dated = line.starts_with("---");
    bool timed = line.find(':') != std::string_view::npos;
    if (!dated && !timed) continue;
    if (dated) date = RefDate(line);
    if (PackStampText(date + "  " + (timed ? RefTime(line) : "")) >= periodStart) break;
  }
  reader.AtEnd();
  r.startOffset = reader.Position();
  return r;
}

TEST(LogWindow, FastReadingsAgreeWithThePlainOnesOnRandomLogs) {
  std::minstd_rand rng(20240314);
  const char* days[] = {"Mon 15 Aug 94", "Tue 16 Aug 94", "Wed 17 Aug 94", "Thu 18 aug 94", "Fri 19 Aug 9",
                        "Sat 20 Aug 94 extra"};
  for (int round = 0; round < 40; ++round) {
    testkit::TempDir dir;
    std::string log;
    // Rounds differ in how much of the copy is plain filler, so the last
    // entry or the last followed header may lie far before the end.
    int lines = 20 + static_cast<int>(rng() % 3000);
    std::size_t filler = round % 4 == 0 ? 700000 : 0;
    for (int i = 0; i < lines; ++i) {
      unsigned kind = rng() % 100;
      std::string line;
      char time[16];
      std::snprintf(time, sizeof time, "%02u:%02u:%02u", unsigned(rng() % 24), unsigned(rng() % 60), unsigned(rng() % 60));
      if (kind < 4) {
        line = std::string("----------  ") + days[rng() % 6];
      } else if (kind < 5) {
        line = std::string("---- ") + time + " " + days[rng() % 6];
      } else if (kind < 7) {
        line = std::string("+ ") + time + "  Sysop: ---=== Cool Dude ===---";
      } else if (kind < 60) {
        line = std::string("+ ") + time + "  entry";
      } else if (kind < 62) {
        line = "+ 1:2:3456  odd time";
      } else if (kind < 63) {
        line = std::string(300 + rng() % 2000, kind % 2 ? ':' : 'y');
      } else {
        line = "  plain line";
      }
      log += line;
      log += rng() % 20 == 0 ? "\n" : (rng() % 30 == 0 ? "\r" : "\r\n");
      if (filler > 0 && i == lines / 2) {
        for (std::size_t n = 0; n < filler; n += 20) log += "  filler, no colon\r\n";
      }
    }
    if (round % 3 == 0) log += "----------  Sun 21 Aug 94\r\n";
    WriteFile(kLogCopy, log);
    // Small first windows reach the window logic with small copies.
    SetEndWindowForTesting(round % 2 ? 0 : 64u << (rng() % 12));
    PackedDateTime start = PackStampText(std::string(days[rng() % 3]).substr(4) + "  12:00:00");
    WriteLastRun(start);
    LogPeriod p = EstablishPeriod();
    Reference want = ReadPlainly(start);
    EXPECT_EQ(p.lastEntryDate, want.lastEntryDate) << "round " << round;
    EXPECT_EQ(p.lastEntryTime, want.lastEntryTime) << "round " << round;
    LineReader reader(kLogCopy);
    SeekPeriodStart(reader, p);
    EXPECT_EQ(reader.Position(), want.startOffset) << "round " << round;
  }
  SetEndWindowForTesting(0);
}

}  // namespace
}  // namespace talverin::digest
