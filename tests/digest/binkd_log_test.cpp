#include "digest/binkd_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/line_reader.hpp"
#include "digest/binkd_line.hpp"
#include "digest/mailer_log.hpp"
#include "support/testkit.hpp"

namespace talverin::digest {
namespace {

using testkit::CrLf;
using testkit::ReadFile;
using testkit::WriteFile;

std::string Convert(const std::string& log, const LocalTime& now) {
  WriteFile("binkd.log", log);
  {
    LineReader reader("binkd.log");
    TextWriter writer = TextWriter::Create("copy");
    FixedClock clock(now);
    ConvertBinkdLog(reader, writer, clock);
    writer.Close();
  }
  return ReadFile("copy");
}

// A generated binkd log: up to twelve sessions side by side, a few pids used
// again while in use, processes that end without a word or fall silent for
// hours, calls that fail each way, names that hold the layout's markers,
// lines of other programs and without a pid, overlong lines, lone CR line
// ends, midnight and the new year, a last line cut short.
std::string RoughBinkdLog(std::uint32_t seed, int sessions) {
  std::mt19937 rng(seed);
  const char* months[] = {"Dec", "Jan"};
  int month = 0, day = 30;
  long second = 80000;
  std::string log;
  struct Running {
    unsigned pid;
    std::vector<std::pair<char, std::string>> lines;
    std::size_t next = 0;
  };
  std::vector<Running> running;
  auto stamp = [&](char marker) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%c %02d %s %02ld:%02ld:%02ld ", marker, day, months[month], second / 3600,
                  second / 60 % 60, second % 60);
    return std::string(buf);
  };
  auto end = [&] { return rng() % 50 == 0 ? "\r" : rng() % 3 == 0 ? "\r\n" : "\n"; };
  int started = 0;
  while (started < sessions || !running.empty()) {
    if (started < sessions && running.size() < 12 && (running.empty() || rng() % 4 == 0)) {
      ++started;
      Running r;
      r.pid = 100 + rng() % 40;  // few pids: they come back while in use
      const unsigned net = rng() % 3, node = rng() % 9;
      const std::string addr = "2:50" + std::to_string(net) + "/" + std::to_string(node) + "@fidonet";
      const bool out = rng() % 2 == 0;
      const unsigned kind = rng() % 12;
      auto add = [&](char m, std::string t) { r.lines.push_back({m, std::move(t)}); };
      if (out) {
        add('+', "call to " + addr);
        if (kind == 0) add('?', "call to " + addr + " failed: Connection refused");
        if (kind == 1) add('?', "connection to " + addr + " failed: Connection refused");
        if (kind > 1) add(' ', "connected");
        if (kind > 1) add('+', "outgoing session with f1.binkp.net:24554 [192.0.2.1]");
      } else {
        add('+', "incoming session with 198.51.100." + std::to_string(rng() % 9));
        if (kind == 2) add('?', "Bad password");
      }
      if (kind > 2) {
        add('-', "SYS A station, CONNECT 115200");
        if (rng() % 4) add('+', "addr: " + addr);
        const int files = static_cast<int>(rng() % 5);
        for (int i = 0; i < files; ++i) {
          const char* names[] = {"0f1e2a3c.su0", "connect.zip", "a---b.txt", "spring.tic", "12345678.pkt"};
          const std::string name = names[rng() % 5];
          const std::string size = std::to_string(1 + rng() % 90000);
          const std::string numbers = " (" + size + ", " + size + ".00 CPS, " + addr + ")";
          if (rng() % 2) {
            if (rng() % 3) add('+', "sending /var/spool/outb/" + name + ".out as " + name + " (" + size + ")");
            add('+', "sent: /var/spool/outb/" + name + ".out" + numbers);
          } else {
            add('-', "receiving " + name + " (" + size + " byte(s), off 0)");
            add('+', "rcvd: " + name + numbers);
          }
        }
        if (kind == 3) add('+', "done (to " + addr + ", FAILED, S/R: 0/0 (0/0 bytes))");
        if (kind > 4) add('+', std::string("done (") + (out ? "to " : "from ") + addr + ", OK, S/R: 0/0 (0/0 bytes))");
        if (kind != 4 && rng() % 2) add(' ', "session closed, quitting...");
      }
      running.push_back(std::move(r));
    }
    // Time goes on, now and then by hours (a process killed meanwhile
    // falls silent) and over midnight.
    second += rng() % 7 == 0 ? 0 : rng() % 3;
    if (rng() % 400 == 0) second += 5 * 3600;
    while (second >= 86400) {
      second -= 86400;
      if (++day > 31) {
        day = 1;
        month = 1;
      }
    }
    if (running.empty()) continue;
    const std::size_t i = rng() % running.size();
    Running& r = running[i];
    if (r.next < r.lines.size()) {
      std::string line = stamp(r.lines[r.next].first) + "[" + std::to_string(r.pid) + "] " + r.lines[r.next].second;
      if (rng() % 300 == 0) line.append(300, 'x');
      log += line + end();
      ++r.next;
    }
    if (r.next == r.lines.size()) {
      if (rng() % 5 == 0) log += stamp(' ') + "[99] rc(" + std::to_string(r.pid) + ")=0" + end();
      if (rng() % 30 != 0) {
        running.erase(running.begin() + static_cast<long>(i));
      } else {
        r.lines.clear();  // killed: it never ends, and its pid comes back
        r.next = 0;
      }
    }
    if (rng() % 40 == 0) log += rng() % 2 ? "+ 14:03:27  Calling Hub, 1:234/1, 555\n" : stamp('-') + "no pid here\n";
  }
  log += stamp('+') + "[101] sent: /var/spool/outb/cut.pkt (20";
  return log;
}

// Sessions that overlap, cross midnight and the new year, fail in each way
// binkd logs, reuse a pid, and one still going at the end of the log; with
// lines of other shapes mixed in and a last line cut short.
TEST(BinkdLog, WritesEachSessionTogetherInTheDialupLayout) {
  testkit::TempDir dir;
  std::string copy = Convert(ReadFile(testkit::SourcePath("tests/digest/golden/binkd/sessions.log")),
                             MakeTime(2027, 1, 1, 6, 0, 0));
  EXPECT_TRUE(testkit::MatchesGolden("tests/digest/golden/binkd/sessions.copy", copy));
}

TEST(BinkdLog, WritesAGeneratedLogOfManySessionsAsItsGolden) {
  testkit::TempDir dir;
  std::string copy = Convert(RoughBinkdLog(7, 200), MakeTime(2027, 1, 9, 6, 0, 0));
  EXPECT_TRUE(testkit::MatchesGolden("tests/digest/golden/binkd/generated.copy", copy));
}

TEST(BinkdLog, SessionsEndWhenTheirProcessEndsOrFallsSilent) {
  testkit::TempDir dir;
  const LocalTime now = MakeTime(2026, 12, 24, 12, 0, 0);
  // Killed without a word: ended once the log has gone on for hours.
  std::string copy = Convert(CrLf({"+ 23 Dec 01:00:00 [7] call to 2:1/2@fidonet",
                                   "  23 Dec 01:00:01 [7] connected",
                                   "  23 Dec 06:00:00 [1] servmgr listen on *:24554"}),
                             now);
  EXPECT_NE(copy.find("Calling 2:1/2, 2:1/2, binkp\r\n: 06:00:00  NO CARRIER"), std::string::npos)
      << copy;
  // Still going at the end of the log: left for the next run.
  copy = Convert(CrLf({"+ 23 Dec 01:00:00 [7] call to 2:1/2@fidonet",
                       "  23 Dec 01:00:01 [7] connected"}),
                 now);
  EXPECT_EQ(copy, CrLf({"----------  Wed 23 Dec 26", ": 01:00:00  binkd log begins",
                        ": 01:00:02  binkd log read up to here"}));
  // A log with no binkd line at all gives an empty copy.
  EXPECT_EQ(Convert(CrLf({"----------  Mon 15 Aug 94", "+ 14:00:01  BinkleyTerm begin"}), now), "");
}

TEST(BinkdLog, HoldsAtMostABoundedNumberOfFilesPerSession) {
  testkit::TempDir dir;
  std::vector<std::string> lines = {"+ 23 Dec 01:00:00 [7] incoming session with 192.0.2.1",
                                    "+ 23 Dec 01:00:00 [7] addr: 2:1/2@fidonet"};
  const std::size_t files = kMaxHeldTransfers + 5;
  for (std::size_t i = 0; i < files; ++i) {
    lines.push_back("+ 23 Dec 01:00:01 [7] rcvd: f" + std::to_string(i) + ".pkt (10, 10.00 CPS, 2:1/2)");
  }
  lines.push_back("+ 23 Dec 01:00:02 [7] done (from 2:1/2@fidonet, OK, S/R: 0/1005 (0/10050 bytes))");
  std::string copy = Convert(CrLf(lines), MakeTime(2026, 12, 24, 12, 0, 0));
  auto count = [&](std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = copy.find(what); at != std::string::npos; at = copy.find(what, at + 1)) ++n;
    return n;
  };
  // Every file, one call, and the connection opened again for the rest.
  EXPECT_EQ(count("Rcvd inbound/F"), files);
  EXPECT_EQ(count("RING"), 1u);
  EXPECT_EQ(count("CONNECT binkp"), 2u);
  EXPECT_EQ(count("Mail transfer completed"), 1u);
}

// Read while binkd may still log in the step of the last line, the sessions
// of that step are left to the next run; more of them than the copy holds
// back are written, with the boundary after them, and none is lost.
TEST(BinkdLog, LeavesTheSessionsOfTheLastStepToTheNextRunWithinBounds) {
  testkit::TempDir dir;
  auto sessions = [](int count) {
    std::vector<std::string> lines = {"+ 23 Dec 01:00:00 [1] call to 2:1/1@fidonet",
                                      "+ 23 Dec 01:00:01 [1] done (to 2:1/1@fidonet, OK, S/R: 0/0 (0/0 bytes))"};
    for (int i = 0; i < count; ++i) {
      const std::string pid = "[" + std::to_string(100 + i) + "] ";
      lines.push_back("+ 23 Dec 01:00:05 " + pid + "incoming session with 192.0.2.1");
      lines.push_back("+ 23 Dec 01:00:05 " + pid + "rcvd: f" + std::to_string(i) + ".pkt (10, 10.00 CPS, 2:1/2)");
      lines.push_back("+ 23 Dec 01:00:05 " + pid + "done (from 2:1/2@fidonet, OK, S/R: 0/1 (0/10 bytes))");
    }
    return CrLf(lines);
  };
  auto count = [](const std::string& copy, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = copy.find(what); at != std::string::npos; at = copy.find(what, at + 1)) ++n;
    return n;
  };
  struct Case {
    int sessions;  // that end at 01:00:05, after one at 01:00:01
    int endSecond;  // of the time at which the end of the log is read
    std::size_t written;
    const char* boundary;
  };
  const Case cases[] = {
      {3, 7, 1, "01:00:04"},
      {3, 8, 4, "01:00:06"},  // the step is over
      // Blocks of the log read ahead: held lines move from room to room.
      {2000, 5, 1, "01:00:04"},
      {2000, 9, 2001, "01:00:06"},
      {5000, 5, 5001, "01:00:06"},  // more than is held back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sessions) + " sessions, read at 01:00:0" + std::to_string(c.endSecond));
    const std::string copy = Convert(sessions(c.sessions), MakeTime(2026, 12, 23, 1, 0, c.endSecond));
    EXPECT_EQ(count(copy, "binkp session"), c.written);
    EXPECT_EQ(count(copy, "Rcvd inbound/F"), c.written - 1);
    if (c.written > 1) {
      EXPECT_EQ(count(copy, "/F" + std::to_string(c.sessions - 1) + ".PKT\r\n"), 1u);
    }
    EXPECT_EQ(copy.substr(copy.size() - 39), ": " + std::string(c.boundary) + "  binkd log read up to here\r\n");
  }
}

TEST(BinkdLine, ReadsBinkdsShapeOnly) {
  struct Case {
    const char* line;
    bool ok;
    unsigned pid;
    const char* text;
  };
  const Case cases[] = {
      {"+ 23 Dec 02:00:05 [1235] call to 2:5020/52@fidonet", true, 1235, "call to 2:5020/52@fidonet"},
      {"  03 Jan 23:59:59 [7] connected", true, 7, "connected"},
      {"-  3 Jan 23:59:59 [7] x", true, 7, "x"},
      {"+ 23 Dec 02:00:05 call to 2:5020/52@fidonet", false, 0, ""},
      {"+ 23 Dek 02:00:05 [1] x", false, 0, ""},
      {"+ 23 Dec 24:00:05 [1] x", false, 0, ""},
      {"+ 23 Dec 02:00:05 [] x", false, 0, ""},
      {"+ 23 Dec 02:00:05 [12", false, 0, ""},
      {"+ 14:03:27  Calling Hub, 1:234/1, 1-800-555-1234", false, 0, ""},
  };
  for (const Case& c : cases) {
    BinkdLine line;
    ASSERT_EQ(ParseBinkdLine(c.line, line), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(line.pid, c.pid) << c.line;
    EXPECT_EQ(line.text, c.text) << c.line;
  }
}

TEST(BinkdCalendar, GivesEachDayItsYear) {
  struct Case {
    LocalTime now;
    std::vector<std::pair<int, int>> days;  // month, day in log order
    std::vector<int> years;
  };
  const Case cases[] = {
      // This year, and last December read in January.
      {MakeTime(2026, 12, 24, 0, 0, 0), {{12, 23}, {12, 24}}, {2026, 2026}},
      {MakeTime(2027, 1, 2, 0, 0, 0), {{12, 31}, {1, 1}, {1, 2}}, {2026, 2027, 2027}},
      // A long log runs forward through the new year.
      {MakeTime(2027, 3, 1, 0, 0, 0), {{11, 30}, {12, 31}, {1, 1}, {2, 28}}, {2026, 2026, 2027, 2027}},
      // A step of a day back stays; a jump back that would land after today
      // stays in its year, and the days after it too.
      {MakeTime(2026, 12, 24, 0, 0, 0), {{12, 23}, {12, 22}, {3, 1}, {12, 24}}, {2026, 2026, 2026, 2026}},
  };
  for (const Case& c : cases) {
    BinkdCalendar calendar(c.now);
    for (std::size_t i = 0; i < c.days.size(); ++i) {
      EXPECT_EQ(calendar.DayOf(c.days[i].first, c.days[i].second).year, c.years[i])
          << "case starting " << c.days[0].first << "/" << c.days[0].second << " line " << i;
    }
  }
}

TEST(MailerLog, TheConfigurationOrTheLinesTellTheKind) {
  testkit::TempDir dir;
  const std::string binkd = CrLf({"+ 23 Dec 02:00:05 [1235] call to 2:5020/52@fidonet"});
  const std::string dialup =
      CrLf({"----------  Mon 15 Aug 94", "+ 14:00:01  BinkleyTerm begin", "+ 14:03:27  Calling X, 1:2/3, 555"});
  struct Case {
    const char* mailer;
    std::string log;
    MailerKind kind;
  };
  const Case cases[] = {
      {"", binkd, MailerKind::Binkd},
      {"", dialup, MailerKind::Dialup},
      {"", dialup + binkd, MailerKind::Dialup},
      {"", "", MailerKind::Dialup},
      {"binkley", binkd, MailerKind::Dialup},
      {"BINKD", dialup, MailerKind::Binkd},
  };
  for (const Case& c : cases) {
    WriteFile("mailer.log", c.log);
    RunConfig config;
    config.mailer = c.mailer;
    EXPECT_EQ(KindOfMailerLog(config, "mailer.log"), c.kind) << c.mailer << "\n" << c.log;
  }
}

TEST(MailerLog, APipeIsNotReadToTellItsKind) {
  testkit::TempDir dir;
  // Opening a pipe without a writer would wait for ever.
  ASSERT_EQ(mkfifo("mailer.log", 0644), 0);
  EXPECT_EQ(KindOfMailerLog(RunConfig{}, "mailer.log"), MailerKind::Dialup);
}

TEST(MailerLog, ADialupLogIsCopiedByteForByte) {
  testkit::TempDir dir;
  const std::string log = "----------  Mon 15 Aug 94\n+ 14:00:01  Begin\r\x80\xff no end";
  WriteFile("mailer.log", log);
  RunConfig config;
  EXPECT_EQ(CopyMailerLog(config, "mailer.log", "copy"), 0);
  EXPECT_EQ(ReadFile("copy"), log);
  EXPECT_EQ(CopyMailerLog(config, "missing.log", "copy"), 1);
  EXPECT_EQ(ReadFile("copy"), log);
}

}  // namespace
}  // namespace talverin::digest
