// The transfer pass read in segments by several threads against the pass
// read in one run: the same records and the same list, byte for byte, over
// logs of many shapes with segment boundaries at every kind of place, and
// the same endings when a read or a write fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "digest/transfers.hpp"
#include "digest/work_files.hpp"
#include "support/testkit.hpp"

namespace talverin::digest {
namespace {

using testkit::ReadFile;
using testkit::WriteFile;

// Sets the segments for the life of the guard; the run's own choice after.
struct Segments {
  Segments(std::uint64_t bytes, unsigned threads) { SetTransferSegmentsForTesting(bytes, threads); }
  ~Segments() { SetTransferSegmentsForTesting(0, 0); }
};

struct Log {
  std::string bytes;
  std::vector<std::uint64_t> lineStarts;
};

// A log of connections and loose lines: passwords, transfers of both
// directions, incomplete ones, missing and odd efficiency lines, every way
// of closing a connection (a transfer line and the line after it among
// them), lines over 255 bytes with their marks before and past the cut,
// empty lines, LF, CR LF and lone CR mixed; the last line with or without a
// line end, at times a CONNECT. `closes` false leaves out every closing line
// but CONNECT, so that no reading lands on another before its end.
Log MakeLog(std::uint32_t seed, int blocks, bool closes) {
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  auto name = [&] { return std::to_string(10000 + next(90000)) + ".PKT"; };
  auto eff = [&] { return "  08:04:28  ZModem Eff 96% (" + std::to_string(next(999999)) + " bytes), " +
                          std::to_string(next(3000)) + " Cps"; };
  auto transfer = [&](const char* word) { return std::string("* 08:04:01  ") + word + "-Z C:\\OUT\\" + name(); };
  auto remote = [&] { return "+ 08:12:15  Bob Bravo, The Byte Bucket, 1:" + std::to_string(next(500)) + "/" +
                             std::to_string(next(300)); };
  const std::string longFill(270, 'x');
  std::vector<std::string> lines;
  for (int b = 0; b < blocks; ++b) {
    if (next(10) < 6) {
      lines.push_back(": 08:01:27  CONNECT 14400/ARQ");
      if (next(4) == 0) lines.push_back(": 08:01:28  Remote uses BinkleyTerm");
      if (next(3) == 0) {
        lines.push_back("+ 08:02:23  Password protected session");
        lines.push_back("  08:03:07  Remote Cy Charlie, Midnight Express, 3:" + std::to_string(next(200)) + "/1");
      } else {
        lines.push_back(remote());
      }
      for (int n = static_cast<int>(next(6)); n > 0; --n) {
        switch (next(12)) {
          case 0: lines.push_back(transfer("Sent") + " incomplete"); break;
          case 1: lines.push_back(transfer("Rcvd")); lines.push_back("  08:04:29  no efficiency"); break;
          case 2: lines.push_back(transfer("Sent")); lines.push_back(eff() + " Calling"); break;
          case 3: lines.push_back(transfer("Rcvd") + " " + longFill + " Eff"); lines.push_back(eff()); break;
          case 4: lines.push_back(longFill + "Sent-Z C:\\LATE.PKT"); break;
          case 5: lines.push_back(transfer("Sent") + " CONNECT"); lines.push_back(eff()); break;
          case 6: lines.push_back(""); break;
          default: lines.push_back(transfer(next(2) == 0 ? "Sent" : "Rcvd")); lines.push_back(eff()); break;
        }
      }
      switch (closes ? next(5) : 4) {
        case 0: lines.push_back("+ 08:10:14  Mail transfer completed"); break;
        case 1: lines.push_back("+ 08:19:58  Calling Point of No Return, 1:105/189"); break;
        case 2: lines.push_back("+ 08:19:58  " + longFill + " transfer completed"); break;
        default: break;
      }
    } else {
      switch (next(8)) {
        case 0: lines.push_back("  08:20:15  BUSY"); break;
        case 1: lines.push_back(std::string(300, '+') + " CONNECT"); break;
        case 2: lines.push_back("  08:20:42  RING CONNECT"); break;
        case 3: lines.push_back(remote()); break;
        case 4: lines.push_back(transfer("Sent")); lines.push_back(eff()); break;
        case 5: lines.push_back("+ 08:19:58  Calling Data Dungeon"); break;
        case 6: lines.push_back("+ " + longFill + ", 2:2/2 CONNECT"); break;
        default: lines.push_back("----------  Mon 01 Jan 90"); break;
      }
    }
  }
  if (next(3) == 0) lines.push_back(": 09:00:00  CONNECT 2400");
  Log log;
  const char* ends[] = {"\r\n", "\n", "\r"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    log.lineStarts.push_back(log.bytes.size());
    log.bytes += lines[i];
    if (i + 1 < lines.size() || next(2) == 0) log.bytes += ends[next(3)];
  }
  return log;
}

// The records and the list of one direction from the copy in the current
// directory, over the period from `start` on.
std::string Collect(Direction direction, std::uint64_t start, std::uint64_t size) {
  LogPeriod period;
  if (start > 0) {
    period.hasLastRun = true;
    period.startOffset = static_cast<std::int64_t>(start);
    period.startOffsetCopySize = static_cast<std::int64_t>(size);
  }
  CollectTransfers(direction, period);
  WriteTransferList(RecordFileName(direction), kSentList);
  return ReadFile(RecordFileName(direction)) + "|" + ReadFile(kSentList);
}

// The one run: beside a test's file system, with no segments set.
std::string CollectInOneRun(Direction direction, std::uint64_t start, std::uint64_t size) {
  FaultyFileSystem plain;
  ScopedFs use(plain);
  return Collect(direction, start, size);
}

TEST(CollectTransfersInSegments, GivesTheRecordsAndListOfOneRun) {
  struct Shape {
    std::uint32_t seed;
    int blocks;
    bool closes;
  };
  const Shape shapes[] = {{1, 20, true}, {2, 25, true},   {3, 15, false},  {6, 1, true},
                          {7, 3, true},  {4, 300, true},  {5, 400, false}, {8, 200, true}};
  for (const Shape& shape : shapes) {
    testkit::TempDir dir;
    const Log log = MakeLog(shape.seed, shape.blocks, shape.closes);
    WriteFile(kLogCopy, log.bytes);
    const std::uint64_t size = log.bytes.size();
    // The whole copy, and periods from a line start within it.
    const std::vector<std::uint64_t> starts = {0, log.lineStarts[log.lineStarts.size() / 3],
                                               log.lineStarts.back()};
    for (std::uint64_t start : starts) {
      for (Direction d : {Direction::Sent, Direction::Rcvd}) {
        const std::string want = CollectInOneRun(d, start, size);
        // One byte a segment puts a boundary at every byte: between a
        // transfer line and its efficiency line, on a password line, on the
        // CR of a CR LF, inside a long line, in empty segments. The large
        // logs, whose readings of a segment land on each other late or
        // never, have larger segments only.
        for (std::uint64_t bytes : {1, 2, 3, 7, 16, 61, 250, 1000, 20000}) {
          if (size / bytes > 6000) continue;
          Segments segments(bytes, bytes == 7 ? 1 : 3);
          EXPECT_EQ(Collect(d, start, size), want)
              << "seed " << shape.seed << " from " << start << ", segments of " << bytes;
        }
      }
    }
  }
}

TEST(CollectTransfersInSegments, AFailingReadOrWriteEndsAsInOneRun) {
  testkit::TempDir dir;
  WriteFile(kLogCopy, MakeLog(9, 300, true).bytes);
  struct Case {
    std::uint16_t calls;
    int nth;
    int err;
    bool shortWrite;
  };
  const Case cases[] = {{kCallRead, 1, EIO, false},  {kCallRead, 3, EIO, false}, {kCallRead, 40, EIO, false},
                        {kCallWrite, 1, ENOSPC, false}, {kCallWrite, 2, ENOSPC, true}};
  auto ending = [](bool segmented, const Case& c) {
    Segments segments(segmented ? 37 : 0, 3);
    FaultyFileSystem faulty;
    ScopedFs use(faulty);
    // The one run reads this copy in one read and writes its records in
    // one: the failing call there is the first of its kind.
    faulty.FailCall({segmented ? c.nth : 1, c.err, c.calls, c.shortWrite, true});
    try {
      CollectTransfers(Direction::Sent, LogPeriod{});
    } catch (const FileError& e) {
      return std::to_string(e.code()) + " " + e.what();
    }
    return std::string("no error");
  };
  for (const Case& c : cases) {
    const std::string want = ending(false, c);
    EXPECT_NE(want, "no error");
    EXPECT_EQ(ending(true, c), want) << c.calls << " " << c.nth;
  }
}

}  // namespace
}  // namespace talverin::digest
