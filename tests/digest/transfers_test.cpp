/*
 * Checks how transfers named in a mailer's log become fixed-size records and then lines of a text
 * list. The steps pass data only through files in the current directory: a pass for one direction
 * reads the log copy and writes that direction's record file, and the list step reads a record
 * file and writes the list, so collecting has to come first. Each test that touches files
 * therefore works in its own temporary directory. The encoder, decoder and line formatter are
 * tested on their own first, and later tests use the decoder and formatter to state what the files
 * should hold.
 */
#include "digest/transfers.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/console.hpp"
#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "common/run_log.hpp"
#include "common/screen.hpp"
#include "support/testkit.hpp"

namespace talverin::digest {
namespace {

using testkit::CrLf;
using testkit::Exists;
using testkit::ReadFile;
using testkit::WriteFile;

// Decodes a record file piece by piece. A size that is no multiple of the record size fails the
// test but doesn't stop it: the loop takes the whole records and leaves the tail.
std::vector<TransferRecord> ReadRecords(const std::string& path) {
  std::string bytes = ReadFile(path);
  EXPECT_EQ(bytes.size() % kTransferRecordSize, 0u);
  std::vector<TransferRecord> out;
  for (std::size_t at = 0; at + kTransferRecordSize <= bytes.size(); at += kTransferRecordSize) {
    out.push_back(DecodeTransferRecord(std::string_view(bytes).substr(at, kTransferRecordSize)));
  }
  return out;
}

// One line per record with its fields split by bars, so an expected result is a plain string and
// an empty string means no records.
std::string Show(const std::vector<TransferRecord>& records) {
  std::string s;
  for (const auto& r : records) s += r.remoteNode + "|" + r.fileName + "|" + r.sizeText + "|" + std::to_string(r.cps) + "\n";
  return s;
}

// Collects one direction from a copy holding `lines` (a first run: every
// line is new) and returns the records as text.
std::string Collect(Direction direction, const std::vector<std::string>& lines) {
  // The copy is rewritten on each call, while the records go to a file named for the direction.
  // Collecting one direction thus leaves the other's records from an earlier call in place.
  WriteFile(kLogCopy, CrLf(lines));
  LogPeriod period;
  CollectTransfers(direction, period);
  return Show(ReadRecords(RecordFileName(direction)));
}

const char* kHeader = "----------  Mon 15 Aug 94";
// Holds the word Calling, so it closes a connection when it comes after the + line; before a
// CONNECT it has no effect.
const char* kCall = "+ 14:03:20  Calling Night Owl, 1:234/6, 713-555-9876";
const char* kConnect = "  14:03:30  CONNECT 14400/ARQ/V42BIS";
// The line that names the remote: the node is the text after its last comma, here 1:234/6.
const char* kRemote = "+ 14:03:35  Ann Alpha, Night Owl, 1:234/6";
const char* kDone = "+ 14:05:10  Mail transfer completed";

// ---- The record ---------------------------------------------------------------------

TEST(TransferRecord, EncodesAt45BytesWithTextsCutToTheirRoom) {
  // The rate of -2 makes both the byte order and the sign visible in the encoded bytes.
  TransferRecord r{"1:234/5", "00EF0004.PKT", "5120", -2};
  Bytes b;
  EncodeTransferRecord(b, r);
  ASSERT_EQ(b.size(), kTransferRecordSize);
  // Each text is a length byte followed by a fixed room of 18, 12 or 8 bytes. The length bytes
  // thus stand at 0, 19 (1 + 18) and 32 (20 + 12), the rate at 41 (33 + 8), and its four bytes end
  // the record at 45.
  EXPECT_EQ(b[0], 7);
  EXPECT_EQ(std::string(as_view(b).substr(1, 7)), "1:234/5");
  EXPECT_EQ(b[19], 12);
  EXPECT_EQ(std::string(as_view(b).substr(20, 12)), "00EF0004.PKT");
  EXPECT_EQ(b[32], 4);
  EXPECT_EQ(std::string(as_view(b).substr(33, 4)), "5120");
  // As a 32-bit little-endian number -2 is FE FF FF FF: the lowest byte comes first, and the last
  // one carries the sign.
  EXPECT_EQ(b[41], 0xFE);
  EXPECT_EQ(b[44], 0xFF);
  TransferRecord back = DecodeTransferRecord(as_view(b));
  EXPECT_EQ(Show({back}), Show({r}));

  Bytes cut;
  // Texts of 30, 20 and 9 characters are each longer than their room. The record must stay at 45
  // bytes, with the first 18, 12 and 8 characters kept.
  EncodeTransferRecord(cut, {std::string(30, 'n'), std::string(20, 'f'), "123456789", 0});
  ASSERT_EQ(cut.size(), kTransferRecordSize);
  TransferRecord c = DecodeTransferRecord(as_view(cut));
  EXPECT_EQ(c.remoteNode, std::string(18, 'n'));
  EXPECT_EQ(c.fileName, std::string(12, 'f'));
  EXPECT_EQ(c.sizeText, "12345678");

  // A length byte beyond its room, as another writer might leave it, reads
  // as the whole room and never beyond it.
  std::string odd(as_view(b));
  // 200 and 255 exceed the rooms of 18 and 12. The size still reads 5120 afterwards, because
  // fields are found at fixed places and not by adding up length bytes.
  odd[0] = static_cast<char>(200);
  odd[19] = static_cast<char>(255);
  TransferRecord o = DecodeTransferRecord(odd);
  EXPECT_EQ(o.remoteNode.size(), 18u);
  EXPECT_EQ(o.fileName.size(), 12u);
  EXPECT_EQ(o.sizeText, "5120");
}

TEST(TransferLine, PadsThreeFieldsTo20Columns) {
  // The rate starts at column 60 and gets no padding, so no blanks trail the line.
  EXPECT_EQ(TransferLine({"1:234/5", "00EF0004.PKT", "5120", 1234}),
            "1:234/5             00EF0004.PKT        5120                1234");
  // Empty texts still fill their columns, and -40000 would not fit in 16 bits.
  EXPECT_EQ(TransferLine({"", "", "", -40000}), std::string(60, ' ') + "-40000");
}

// ---- The passes ---------------------------------------------------------------------

TEST(CollectTransfers, OneConnectionGivesItsRecordsInLogOrder) {
  testkit::TempDir dir;
  // Both directions are mixed in one connection, and the paths use backslashes and forward
  // slashes; either kind ends the folder part. The size comes from the parentheses and the rate
  // from the number before Cps.
  std::vector<std::string> log = {
      kHeader,
      kCall,
      kConnect,
      kRemote,
      "* 14:03:40  Sent-Z C:\\OUT\\00EF0004.PKT",
      "  14:03:44  ZModem Eff 98% (5120 bytes), 1234 Cps",
      "* 14:03:50  Rcvd-Z D:\\INBOUND\\0000FFFF.MO0",
      "  14:03:59  ZModem Eff 91% (20480 bytes), 2000 Cps",
      "* 14:04:00  Sent-Z C:/bbs/files/README.TXT",
      "  14:04:09  ZModem Eff 91% (100 bytes), 50 Cps",
      kDone,
  };
  EXPECT_EQ(Collect(Direction::Sent, log),
            "1:234/6|00EF0004.PKT|5120|1234\n1:234/6|README.TXT|100|50\n");
  EXPECT_EQ(Collect(Direction::Rcvd, log), "1:234/6|0000FFFF.MO0|20480|2000\n");
  // Reads the sent records left by the first Collect call; the received pass in between wrote to
  // its own file.
  WriteTransferList(kSentRecords, kSentList);
  EXPECT_EQ(ReadFile(kSentList), CrLf({"1:234/6             00EF0004.PKT        5120                1234",
                                       "1:234/6             README.TXT          100                 50"}));
}

TEST(CollectTransfers, ConnectionRules) {
  struct Case {
    const char* what;
    std::vector<std::string> log;
    const char* want;  // sent records
  };
  // Some results need tracing. The line that closes a connection is used up by that, so a CONNECT
  // met inside one opens nothing and LOST.PKT is dropped; the next CONNECT opens again. The node
  // 12345:12345/12345.123 has 21 characters and loses its last three, and a rate too large for 32
  // bits gives 0. Without an opening parenthesis the size is taken from the start of the line,
  // hence "  Eff 51", its first 8 characters.
  const Case cases[] = {
      {"incomplete and unconfirmed transfers leave no record",
       {kConnect, kRemote, "* 14:04:00  Sent-Z C:\\OUT\\A.PKT incomplete", "  14:04:01  Eff 90% (1 bytes), 1 Cps",
        "* 14:04:02  Sent-Z C:\\OUT\\B.PKT", "  14:04:03  no efficiency here", "* 14:04:04  Sent-Z C:\\OUT\\C.PKT",
        "  14:04:05  Eff 90% (3 bytes), 3 Cps"},
       "1:234/6|C.PKT|3|3\n"},
      {"the node named after a password line comes from the line after it",
       {kConnect, "+ 14:03:35  Password protected session", "  14:03:36  Remote Bob, Data Dungeon, 2:250/1.7",
        "* 14:04:00  Sent-Z C:\\OUT\\A.PKT", "  14:04:01  Eff 90% (10 bytes), 5 Cps"},
       "2:250/1.7|A.PKT|10|5\n"},
      {"lines before the + line are not transfers",
       {kConnect, "* 14:03:31  Sent-Z C:\\OUT\\EARLY.PKT", "  14:03:32  Eff (1 bytes), 1 Cps", kRemote,
        "* 14:04:00  Sent-Z C:\\OUT\\A.PKT", "  14:04:01  Eff 90% (10 bytes), 5 Cps"},
       "1:234/6|A.PKT|10|5\n"},
      {"a second CONNECT closes the connection and opens none",
       {kConnect, kRemote, "* 14:04:00  Sent-Z C:\\OUT\\A.PKT", "  14:04:01  Eff 90% (10 bytes), 5 Cps", kConnect,
        "+ 14:05:00  Bob, Other, 1:1/1", "* 14:05:10  Sent-Z C:\\OUT\\LOST.PKT", "  14:05:11  Eff (1 bytes), 1 Cps",
        kConnect, "+ 14:06:00  Cy, Third, 1:2/2", "* 14:06:10  Sent-Z C:\\OUT\\FOUND.PKT",
        "  14:06:11  Eff (2 bytes), 2 Cps"},
       "1:234/6|A.PKT|10|5\n1:2/2|FOUND.PKT|2|2\n"},
      {"an efficiency line holding Calling closes the connection after its record",
       {kConnect, kRemote, "* 14:04:00  Sent-Z C:\\OUT\\A.PKT", "  14:04:01  Eff (10 bytes), 5 Cps Calling",
        "* 14:04:02  Sent-Z C:\\OUT\\B.PKT", "  14:04:03  Eff (20 bytes), 6 Cps"},
       "1:234/6|A.PKT|10|5\n"},
      {"transfer completed and Calling close the connection",
       {kConnect, kRemote, kDone, "* 14:06:00  Sent-Z C:\\OUT\\A.PKT", "  14:06:01  Eff (10 bytes), 5 Cps", kConnect,
        kRemote, kCall, "* 14:07:00  Sent-Z C:\\OUT\\B.PKT", "  14:07:01  Eff (10 bytes), 5 Cps"},
       ""},
      {"a file line without an efficiency line after it may close the connection",
       {kConnect, kRemote, "* 14:04:00  Sent-Z C:\\OUT\\A.PKT", kDone, "* 14:06:00  Sent-Z C:\\OUT\\B.PKT",
        "  14:06:01  Eff (10 bytes), 5 Cps"},
       ""},
      {"cuts: node 18, name 12, size 8 characters; odd numbers",
       {kConnect, "+ 14:03:35  Far away, 12345:12345/12345.123", "* 14:04:00  Sent-Z C:\\OUT\\VERYLONGNAME.ARCHIVE",
        "  14:04:01  Eff 9% (123456789 bytes), 99999999999 Cps", "* 14:04:02  Sent-Z C:\\OUT\\NEG.PKT",
        "  14:04:03  Eff (12x4 bytes), -7 Cps"},
       "12345:12345/12345.|VERYLONGNAME|12345678|0\n12345:12345/12345.|NEG.PKT|12x4|-7\n"},
      {"a + line without a comma and an efficiency line without its marks",
       {kConnect, "+no comma here", "* 14:04:00  Sent-Z NAME.PKT", "  14:04:01  Eff 5120 , 77 Cps",
        "* 14:04:02  Sent-Z C:\\X.PKT", "  Eff 5120 bytes) , Cps"},
       // A file line without a folder gives its first 12 characters.
       "no comma here|* 14:04:00  ||77\nno comma here|X.PKT|  Eff 51|0\n"},
      {"a connection cut off by the end of the copy keeps what it found",
       {kConnect, kRemote, "* 14:04:00  Sent-Z C:\\OUT\\A.PKT", "  14:04:01  Eff (10 bytes), 5 Cps",
        "* 14:04:02  Sent-Z C:\\OUT\\B.PKT"},
       "1:234/6|A.PKT|10|5\n"},
      {"a CONNECT on the last line opens nothing", {kHeader, kConnect}, ""},
      {"a CONNECT without a + line after it", {kConnect, "* 14:04:00  Sent-Z C:\\OUT\\A.PKT", "  Eff (1 bytes)"}, ""},
      {"no CONNECT at all", {kHeader, "* 14:04:00  Sent-Z C:\\OUT\\A.PKT", "  14:04:01  Eff (10 bytes), 5 Cps"}, ""},
  };
  for (const Case& c : cases) {
    // A fresh directory for each case, so records of the case before can't pass for its result.
    testkit::TempDir dir;
    EXPECT_EQ(Collect(Direction::Sent, c.log), c.want) << c.what;
    // No case holds a Rcvd line, so the pass for the other direction must find nothing in the same
    // log.
    EXPECT_EQ(Collect(Direction::Rcvd, c.log), "") << c.what;
  }
}

TEST(CollectTransfers, ReadsOnlyThePeriod) {
  testkit::TempDir dir;
  WriteFile(kLogCopy, CrLf({kHeader, kConnect, kRemote, "* 14:04:00  Rcvd-Z D:\\IN\\OLD.PKT",
                            "  14:04:01  Eff (10 bytes), 5 Cps", kDone, "+ 15:00:00  CONNECT 2400", kRemote,
                            "* 15:00:10  Rcvd-Z D:\\IN\\NEW.PKT", "  15:00:11  Eff (20 bytes), 6 Cps"}));
  LogPeriod period;
  period.hasLastRun = true;
  // The time of the kDone line, on the date of the header line. OLD.PKT at 14:04:00 lies before it
  // and NEW.PKT at 15:00:10 after it.
  period.periodStart = PackStampText("15 Aug 94  14:05:10");
  CollectTransfers(Direction::Rcvd, period);
  EXPECT_EQ(Show(ReadRecords(kRcvdRecords)), "1:234/6|NEW.PKT|20|6\n");
  // Once the place is found, a pass goes straight there.
  FindPeriodStartOffset(period);
  // An offset above 0 shows that a place was found, so the next pass really starts from it and not
  // from the top of the copy.
  EXPECT_GT(period.startOffset, 0);
  CollectTransfers(Direction::Rcvd, period);
  // Still one record after two passes: a pass replaces the record file and doesn't add to it.
  EXPECT_EQ(Show(ReadRecords(kRcvdRecords)), "1:234/6|NEW.PKT|20|6\n");
}

TEST(CollectTransfers, ManyRecordsPassThroughTheBlocksWhole) {
  testkit::TempDir dir;
  std::vector<std::string> log = {kConnect, kRemote};
  // 4000 records of 45 bytes make 180000 bytes. The index serves as name, size and rate, so a
  // record lost, doubled or out of order at a block's edge shows up in the list.
  const int n = 4000;  // more than one block of records each way
  for (int i = 0; i < n; ++i) {
    log.push_back("* 14:04:00  Sent-Z C:\\OUT\\F" + std::to_string(i) + ".PKT");
    log.push_back("  14:04:01  Eff (" + std::to_string(i) + " bytes), " + std::to_string(i) + " Cps");
  }
  WriteFile(kLogCopy, CrLf(log));
  CollectTransfers(Direction::Sent, LogPeriod{});
  EXPECT_EQ(ReadFile(kSentRecords).size(), n * kTransferRecordSize);
  // A trailing part of a record is not a record.
  WriteFile(kSentRecords, ReadFile(kSentRecords) + std::string(44, 'x'));
  WriteTransferList(kSentRecords, kSentList);
  std::string list = ReadFile(kSentList);
  std::vector<std::string> want;
  for (int i = 0; i < n; ++i) {
    want.push_back(TransferLine({"1:234/6", "F" + std::to_string(i) + ".PKT", std::to_string(i), i}));
  }
  EXPECT_EQ(list, CrLf(want));
}

TEST(WriteTransferList, AnyRecordBytesGiveTheLineOfTheDecodedRecord) {
  // Records of any bytes, as another writer or a damaged file may hold
  // them: length bytes beyond their room, rates of every sign, over several
  // blocks of the list writer.
  testkit::TempDir dir;
  // A fixed seed gives the same bytes on every run. The unsigned arithmetic wraps, and the bytes
  // are taken from bit 16 up because the low bits of such a generator repeat after short cycles.
  std::uint32_t state = 4711;
  std::string records;
  std::vector<std::string> want;
  for (int i = 0; i < 3000; ++i) {
    std::string record;
    for (std::size_t j = 0; j < kTransferRecordSize; ++j) {
      state = state * 1103515245u + 12345u;
      record += static_cast<char>(state >> 16);
    }
    // Random length bytes seldom fall within 18, so every third record gets a node length from 0
    // to 24, which covers short, full and slightly too long ones.
    if (i % 3 == 0) record[0] = static_cast<char>(i % 25);
    // The text needs its explicit length of 4, as it begins with zero bytes. The rate is
    // -2147483648, whose positive counterpart doesn't fit in 32 bits. Record 7 isn't among those
    // changed by the line above.
    if (i == 7) record.replace(41, 4, std::string("\0\0\0\x80", 4));  // the most negative rate
    records += record;
    // The decoder and the line formatter set the standard here: the list writer must agree with
    // them on any bytes.
    want.push_back(TransferLine(DecodeTransferRecord(record)));
  }
  WriteFile(kSentRecords, records);
  WriteTransferList(kSentRecords, kSentList);
  EXPECT_EQ(ReadFile(kSentList), CrLf(want));
}

TEST(CollectTransfers, AMissingCopyIsReportedAndNoRecordFileMade) {
  testkit::TempDir dir;
  MemoryScreen screen;
  ScopedScreen use(screen);
  ChooseColours();
  OpenRunLog();
  // Returns normally: a missing copy is reported on the screen and in the run log, not thrown.
  // Both must be set up before this call, and the log is closed before it is read back.
  CollectTransfers(Direction::Sent, LogPeriod{});
  CloseRunLog();
  EXPECT_FALSE(Exists(kSentRecords));
  EXPECT_NE(screen.Row(10).find("Cannot locate temporary files"), std::string::npos);
  // The message has 29 characters; half of that, rounded down, is 14, so column 26 is where it
  // begins when centred on column 40.
  EXPECT_EQ(screen.BackgroundAt(40 - 14, 10), kRed);
  std::string log = ReadFile(kRunLogName);
  EXPECT_NE(log.find("\r\n  ERROR - Cannot Locate Temporary Files\r\n"), std::string::npos) << log;
  // The list step then finds no record file: a file-error ending.
  try {
    WriteTransferList(kSentRecords, kSentList);
    ADD_FAILURE() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(e.code(), ENOENT);
  }
}

TEST(CollectTransfers, AFullDiskIsAFileErrorEnding) {
  testkit::TempDir dir;
  // Written before the failing file system is put in place, so the first write that fails is one
  // of the pass. The log yields one record, so there is something to write.
  WriteFile(kLogCopy, CrLf({kConnect, kRemote, "* 14:04:00  Sent-Z C:\\OUT\\A.PKT", "  14:04:01  Eff (1 bytes), 1 Cps"}));
  FaultyFileSystem faulty;
  ScopedFs use(faulty);
  faulty.FailWrite(1, ENOSPC);
  try {
    CollectTransfers(Direction::Sent, LogPeriod{});
    ADD_FAILURE() << "no error";
  } catch (const FileError& e) {
    // The ending carries the program's own code for a failed write, not the ENOSPC that the file
    // system gave.
    EXPECT_EQ(e.code(), kWriteFailed);
  }
}

TEST(CollectTransfers, SurvivesEveryLineShape) {
  // Marks that are missing, doubled, out of order or without text between them, and lines of 255,
  // 256 and over 100000 characters. The explicit length of 20 keeps the text after the zero byte
  // in the string.
  const std::vector<std::string> odd = {
      "",
      "+",
      "CONNECT",
      "+ 12:00:00  ,",
      "Sent" + std::string(251, ','),
      "Rcvd" + std::string(252, '\\'),
      std::string("Sent\0\xFF(Eff bytes)Cps", 20),
      "Eff (bytes)Cps",
      "Eff Cps (" + std::string(300, '9') + " bytes), 9 Cps",
      "Rcvd " + std::string(100000, '\xFF'),
      "Password",
      "  Eff ((((bytes) bytes) ,,,, Cps Cps",
  };
  for (std::size_t first = 0; first < odd.size(); ++first) {
    testkit::TempDir dir;
    std::vector<std::string> lines;
    // Steps of 5 through 12 shapes reach each one before any repeats (0, 5, 10, 3, 8, ...), so the
    // 36 lines hold every shape three times. The outer loop changes which shape the log begins
    // with.
    for (std::size_t i = 0; i < 3 * odd.size(); ++i) lines.push_back(odd[(first + i * 5) % odd.size()]);
    for (Direction d : {Direction::Sent, Direction::Rcvd}) {
      WriteFile(kLogCopy, CrLf(lines));
      CollectTransfers(d, LogPeriod{});
      WriteTransferList(RecordFileName(d), "LIST");
      // The exact records don't matter here: both steps must get through, the file must hold whole
      // records, and the texts must keep to their room.
      for (const TransferRecord& r : ReadRecords(RecordFileName(d))) {
        EXPECT_LE(r.remoteNode.size(), 18u);
        EXPECT_LE(r.fileName.size(), 12u);
        EXPECT_LE(r.sizeText.size(), 8u);
      }
    }
  }
}

}  // namespace
}  // namespace talverin::digest
