// The transfer pass read in segments by several threads against the pass
// read in one run: the same records and the same list, byte for byte, over
// logs of many shapes with segment boundaries at every kind of place, and
// the same endings when a read or a write fails; the same for the list made
// on threads.
#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <functional>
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

// How `step` ends beside a file system that fails as `fault` says: the
// exit code and the message, or "no error".
std::string Ending(const CallFault& fault, const std::function<void()>& step) {
  FaultyFileSystem faulty;
  ScopedFs use(faulty);
  faulty.FailCall(fault);
  try {
    step();
  } catch (const FileError& e) {
    return std::to_string(e.code()) + " " + e.what();
  }
  return "no error";
}

// Failing calls: each keeps failing, as a broken or full disk does.
const CallFault kFailures[] = {{1, EIO, kCallRead, false, true},      {3, EIO, kCallRead, false, true},
                               {40, EIO, kCallRead, false, true},     {1, ENOSPC, kCallWrite, false, true},
                               {2, ENOSPC, kCallWrite, true, true}};

TEST(CollectTransfersInSegments, AFailingReadOrWriteEndsAsInOneRun) {
  testkit::TempDir dir;
  WriteFile(kLogCopy, MakeLog(9, 300, true).bytes);
  auto collect = [] { CollectTransfers(Direction::Sent, LogPeriod{}); };
  for (CallFault fault : kFailures) {
    // The one run reads this copy in one read and writes its records in
    // one: the failing call there is the first of its kind.
    CallFault first = fault;
    first.nth = 1;
    const std::string want = Ending(first, collect);
    EXPECT_NE(want, "no error");
    Segments segments(37, 3);
    EXPECT_EQ(Ending(fault, collect), want) << fault.calls << " " << fault.nth;
  }
}

// Sets the list's pieces for the life of the guard.
struct ListPieces {
  explicit ListPieces(std::size_t records) { SetTransferListPieceForTesting(records); }
  ~ListPieces() { SetTransferListPieceForTesting(0); }
};

// Records of any bytes (length bytes beyond their room, rates of every
// sign), `tail` bytes of a record after them.
std::string AnyRecords(int count, std::size_t tail) {
  std::uint32_t state = 99;
  std::string records;
  for (std::size_t j = 0; j < count * kTransferRecordSize + tail; ++j) {
    state = state * 1103515245u + 12345u;
    records += static_cast<char>(state >> 16);
  }
  return records;
}

TEST(WriteTransferListOnThreads, GivesTheListOfOneThread) {
  testkit::TempDir dir;
  for (int count : {0, 1, 5, 3000}) {
    for (std::size_t tail : {std::size_t{0}, std::size_t{44}}) {
      WriteFile(kSentRecords, AnyRecords(count, tail));
      std::string want;
      {
        FaultyFileSystem plain;
        ScopedFs use(plain);
        WriteTransferList(kSentRecords, kSentList);
        want = ReadFile(kSentList);
      }
      for (std::size_t records : {1, 2, 7, 1000, 5000}) {
        ListPieces pieces(records);
        WriteTransferList(kSentRecords, kSentList);
        EXPECT_EQ(ReadFile(kSentList), want) << count << " records and " << tail << " bytes, pieces of " << records;
      }
    }
  }
}

TEST(WriteTransferListOnThreads, AFailingReadOrWriteEndsAsWithOneThread) {
  testkit::TempDir dir;
  WriteFile(kSentRecords, AnyRecords(3000, 0));
  auto list = [] { WriteTransferList(kSentRecords, kSentList); };
  // The one thread reads the records in three blocks and writes their
  // lines in three.
  for (CallFault fault : kFailures) {
    fault.nth = std::min(fault.nth, 3);
    const std::string want = Ending(fault, list);
    EXPECT_NE(want, "no error");
    ListPieces pieces(100);
    EXPECT_EQ(Ending(fault, list), want) << fault.calls << " " << fault.nth;
  }
}

}  // namespace
}  // namespace talverin::digest
