// The steps of a normal run up to the per-node totals, one after the other
// in this process: the copy of the mailer log, the period, the transfer
// lists sorted through $$.$$, and the per-node totals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/datetime.hpp"
#include "digest/log_window.hpp"
#include "digest/transfers.hpp"
#include "digest/work_files.hpp"
#include "reports/mail_totals.hpp"
#include "support/testkit.hpp"

namespace talverin::reports {
namespace {

using testkit::CrLf;
using testkit::Exists;
using testkit::MatchesGolden;
using testkit::ReadFile;
using testkit::WriteFile;

// Three sessions and one failed call over two days. The mail sent to 1:100/5 lies in the first and
// the third session: 40000, 40000 and 20000 bytes at 1000, 2000 and 3000 Cps. The expected 2000 is
// the plain mean of the three speeds; weighting them by bytes would give 1800.
const std::vector<std::string> kMailerLog = {
    "",
    "----------  Sun 14 Aug 94, BinkleyTerm 2.60",
    "----------  Sun 14 Aug 94",
    "+ 22:10:00  Begin, BinkleyTerm Version 2.60",
    "+ 22:11:05  Calling Lone Star BBS, 1:100/5, 713-555-1234",
    ": 22:11:40  CONNECT 14400/ARQ/V42BIS",
    "+ 22:11:44  Ann Alpha, Lone Star BBS, 1:100/5",
    "* 22:11:50  Sent-Z C:\\BINK\\OUT\\0000FFFF.MO0",
    "  22:11:58  ZModem Eff 96% (40000 bytes), 1000 Cps",
    "* 22:12:02  Sent-Z C:\\BINK\\OUT\\12345678.PKT",
    "  22:12:10  ZModem Eff 96% (40000 bytes), 2000 Cps",
    "* 22:12:20  Rcvd-Z D:\\INBOUND\\00001234.TU0",
    "  22:12:30  ZModem Eff 90% (2048 bytes), 700 Cps",
    "+ 22:12:31  Mail transfer completed",
    "  23:30:00  RING",
    ": 23:30:12  CONNECT 2400",
    "+ 23:30:14  Password protected session",
    "  23:30:15  Remote Bob Bravo, Data Dungeon, 2:250/1.7",
    "* 23:30:20  NEWFILES requested",
    "* 23:30:21  Sent-Z D:\\FILES\\NEWFILES.TXT",
    "  23:30:40  ZModem Eff 97% (1536 bytes), 300 Cps",
    "! 23:30:45  Rcvd-Z D:\\INBOUND\\BIG.ZIP incomplete",
    "* 23:31:00  Rcvd-Z D:\\INBOUND\\README.TXT",
    "  23:31:02  ZModem Eff 97% (511 bytes), 255 Cps",
    "+ 23:31:10  Mail transfer completed",
    "----------  Mon 15 Aug 94",
    "+ 01:00:00  Calling Lone Star BBS, 1:100/5, 713-555-1234",
    ": 01:00:30  CONNECT 14400/ARQ/V42BIS",
    "+ 01:00:34  Ann Alpha, Lone Star BBS, 1:100/5",
    "* 01:00:40  Sent-Z C:\\BINK\\OUT\\0000FFFF.MO1",
    "  01:00:48  ZModem Eff 96% (20000 bytes), 3000 Cps",
    "* 01:00:50  Rcvd-Z D:\\INBOUND\\PROGRAM.ZIP",
    "  01:01:30  ZModem Eff 96% (123456 bytes), 2900 Cps",
    "+ 01:01:31  Mail transfer completed",
    "+ 02:00:00  Calling Night Owl, 1:100/7, 713-555-9876",
    "  02:00:40  NO CARRIER",
};

// The steps up to the per-node totals, as the main run performs them.
digest::LogPeriod RunSteps(const RunConfig& config) {
  using namespace digest;
  // A check that fails here is noted and the steps go on, because ASSERT_EQ cannot stand in a
  // function that returns a value.
  EXPECT_EQ(CopyWholeFile(config.log, digest::kLogCopy), 0);
  LogPeriod period;
  FindPeriodStartDate(config, period);
  FindPeriodStartTime(config, period);
  FindLastEntryDate(config, period);
  FindLastEntryTime(config, period);
  LoadPeriod(config, period);
  FindPeriodStartOffset(period);
  // Sent goes first, then Rcvd. Both passes sort through the same $$.$$, so one has to copy its
  // result back and delete that file before the other starts.
  const struct {
    Direction direction;
    const char* records;
    const char* list;
  } passes[] = {{Direction::Sent, digest::kSentRecords, digest::kSentList}, {Direction::Rcvd, digest::kRcvdRecords, digest::kRcvdList}};
  for (const auto& pass : passes) {
    CollectTransfers(pass.direction, period);
    WriteTransferList(pass.records, pass.list);
    // The sort writes to a second file, so its result has to take the place of the list: delete
    // the unsorted list, copy $$.$$ to its name, delete $$.$$. Deleting $$.$$ before the copy
    // would lose the sorted lines.
    SortTextFile(pass.list, "$$.$$");
    RemoveFile(pass.list);
    CopyWholeFile("$$.$$", pass.list);
    RemoveFile("$$.$$");
  }
  // The totals and the file lists are made from the sorted lists under their final names, so they
  // come after both passes.
  MailTotals(digest::kRcvdList, digest::kMailReceivedTotals);
  MailTotals(digest::kSentList, digest::kMailSentTotals);
  FileList(digest::kRcvdList, digest::kFilesReceivedList);
  FileList(digest::kSentList, digest::kFilesSentList);
  return period;
}

RunConfig Config() {
  RunConfig config;
  config.configFile = "TALVERIN.CFG";
  config.log = "binkley.log";
  return config;
}

// The argument names the directory of the expected files. A missing work file ends this helper at
// once, but ASSERT returns only from the function it stands in, so the calling test goes on.
// Differing contents are noted and the next file is compared.
void ExpectWorkFiles(const std::string& golden) {
  const struct {
    const char* file;
    const char* golden;
  } files[] = {
      {"SENT.$$$", "SENT.txt"},       {"RCVD.$$$", "RCVD.txt"},       {"TOTMSGR.$$$", "TOTMSGR.txt"},
      {"TOTMSGS.$$$", "TOTMSGS.txt"}, {"TOTFILR.$$$", "TOTFILR.txt"}, {"TOTFILS.$$$", "TOTFILS.txt"},
  };
  for (const auto& f : files) {
    ASSERT_TRUE(Exists(f.file)) << f.file;
    EXPECT_TRUE(MatchesGolden("tests/reports/golden/traffic_steps/" + golden + "/" + f.golden, ReadFile(f.file)));
  }
  EXPECT_FALSE(Exists("$$.$$"));
}

TEST(TrafficSteps, AFirstRunTotalsTheWholeLog) {
  testkit::TempDir dir;
  WriteFile("binkley.log", CrLf(kMailerLog));
  // Without a TALVERIN.LR the period starts at the first timed entry, 22:10:00 in the log and
  // 22:10.00 in the period, and ends at the last one, the NO CARRIER of the next day.
  digest::LogPeriod period = RunSteps(Config());
  EXPECT_EQ(period.periodStartDate, "14 Aug 94");
  EXPECT_EQ(period.periodStartTime, "22:10.00");
  EXPECT_EQ(period.lastEntryDate, "15 Aug 94");
  EXPECT_EQ(period.lastEntryTime, "02:00.40");
  ExpectWorkFiles("first_run");
  // The mail of 1:100/5 over both of its calls: 100000 bytes, 98 kb.
  EXPECT_EQ(ReadFile("TOTMSGS.$$$"), CrLf({"   1:100/5" + std::string(38, ' ') + "98" + std::string(14, ' ') + "2000"}));
}

TEST(TrafficSteps, ALaterRunTotalsOnlyTheNewEntries) {
  testkit::TempDir dir;
  WriteFile("binkley.log", CrLf(kMailerLog));
  // The first stamp is the time of the entry that ends the second session, so the new entries are
  // those of Monday: one call with a file each way, and the failed one. The 1250 has to come back
  // as the carried cost.
  digest::LastRunRecord record{PackStampText("14 Aug 94  23:31:10"), PackStampText("01 Aug 94  00:00:00"), 1250};
  Bytes bytes = digest::EncodeLastRunRecord(record);
  WriteFile("TALVERIN.LR", std::string(as_view(bytes)));
  digest::LogPeriod period = RunSteps(Config());
  EXPECT_EQ(period.periodStartDate, "14 Aug 94");
  EXPECT_EQ(period.periodStartTime, "23:31.10");
  EXPECT_EQ(period.carriedCost, 1250);
  ExpectWorkFiles("later_run");
}

TEST(TrafficSteps, APeriodWithoutTransfersLeavesEmptyLists) {
  testkit::TempDir dir;
  WriteFile("binkley.log", CrLf({"----------  Mon 15 Aug 94", "+ 02:00:00  Calling Night Owl, 1:100/7, 555",
                                 "  02:00:40  NO CARRIER"}));
  RunSteps(Config());
  for (const char* f : {"FILESENT.$$$", "FILEREC.$$$", "SENT.$$$", "RCVD.$$$", "TOTMSGR.$$$", "TOTMSGS.$$$",
                        "TOTFILR.$$$", "TOTFILS.$$$"}) {
    // Existence is checked apart from the contents: a file has to be there even when there is
    // nothing to put in it.
    EXPECT_TRUE(Exists(f)) << f;
    EXPECT_EQ(ReadFile(f), "") << f;
  }
}

}  // namespace
}  // namespace talverin::reports
