#include "reports/mail_totals.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "digest/transfers.hpp"
#include "support/testkit.hpp"

namespace talverin::reports {
namespace {

using testkit::CrLf;
using testkit::Exists;
using testkit::ReadFile;
using testkit::WriteFile;

std::string Line(const std::string& node, const std::string& name, const std::string& size, std::int32_t cps) {
  return digest::TransferLine({node, name, size, cps});
}

std::string Totals(const std::vector<std::string>& list) {
  WriteFile("RCVD.$$$", CrLf(list));
  MailTotals("RCVD.$$$", digest::kMailReceivedTotals);
  return ReadFile(digest::kMailReceivedTotals);
}

std::string Files(const std::vector<std::string>& list) {
  WriteFile("SENT.$$$", CrLf(list));
  FileList("SENT.$$$", digest::kFilesSentList);
  return ReadFile(digest::kFilesSentList);
}

// "   " + node in 45 columns + kilobytes in 16 + the average rate.
std::string TotalLine(const std::string& node, const std::string& kb, const std::string& rate) {
  return "   " + node + std::string(45 - node.size(), ' ') + kb + std::string(16 - kb.size(), ' ') + rate;
}

TEST(BytesToKb, RoundsUpFrom512AndNeverGivesLessThanOne) {
  struct Case {
    std::int32_t bytes, kb;
  };
  const Case cases[] = {{0, 1},         {1, 1},        {511, 1},          {512, 1},   {1023, 1},
                        {1024, 1},      {1535, 1},     {1536, 2},         {100000, 98}, {-5, 1},
                        {-2048, -2},    {INT_MAX, 2097152}, {INT_MIN, -2097152}};
  for (const Case& c : cases) EXPECT_EQ(BytesToKb(c.bytes), c.kb) << c.bytes;
}

TEST(MailAndFileRules, AreNotComplementary) {
  struct Case {
    const char* name;
    bool mail, file;
  };
  const Case cases[] = {
      {"0000FFFF.MO0", true, false}, {"0000FFFF.TH3", true, false}, {"12345678.PKT", true, false},
      {"TK000001.TIC", true, false}, {"0000FFFF.WE1", true, false}, {"0000FFFF.FR9", true, false},
      {"README.TXT", false, true},   {"NEWFILES.TXT", false, true}, {"12345678.REQ", false, false},
      {"ABCDEFGH.SX1", false, false}, {"ABCDEFGH.001", false, false}, {"ABCDEFGH.ZIP", false, true},
      {"PROGRAM.ZIP", false, true},  {"ABCDEFGH.MXX", false, false}, {"ABCDEFGH.TXT", false, true},
      {"ABCDEFGH.SZP", true, false}, {"ABCDEFGH.FZO", true, false}, {"NODEDIFF.A23", false, true},
      {"", false, true},             {"ABCDEFGH.pkt", false, true}, {"ABCDEFGH.PKX", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsMailName(c.name), c.mail) << c.name;
    EXPECT_EQ(IsListedFileName(c.name), c.file) << c.name;
  }
}

TEST(MailTotals, OneLinePerNodeWithKilobytesAndTruncatedAverage) {
  testkit::TempDir dir;
  EXPECT_EQ(Totals({
                Line("1:100/5", "0000FFFF.MO0", "40000", 1000),
                Line("1:100/5", "0000FFFF.MO1", "40000", 2000),
                Line("1:100/5", "README.TXT", "999999", 9),  // not mail: does not split the group
                Line("1:100/5", "12345678.PKT", "20000", 3000),
                Line("1:100/7", "0000FFFF.TH3", "512", 1000),
                Line("1:100/7", "0000FFFF.TH4", "0", 1001),
                Line("2:250/1.7", "PROGRAM.ZIP", "5000", 400),
                Line("2:250/1.7", "TK000001.TIC", "x1", 77),  // the only mail line is the last line
            }),
            CrLf({TotalLine("1:100/5", "98", "2000"), TotalLine("1:100/7", "1", "1000"),
                  TotalLine("2:250/1.7", "1", "77")}));
}

TEST(MailTotals, SumsAreSigned32Bit) {
  testkit::TempDir dir;
  std::string big = "2147483647";
  std::string a = Line("1:1/1", "0000FFFF.MO0", "", 0);
  // Columns 41-60 and 61- hold what a list may hold, wider than the passes write.
  std::string wide = a.substr(0, 40) + "2147483647          2147483647";
  // 2 x (2^31 - 1) wraps to -2 for both sums; -2 div 1024 is 0, so 1 kilobyte.
  EXPECT_EQ(Totals({wide, wide}), CrLf({TotalLine("1:1/1", "1", "-1")}));
}

TEST(MailTotals, NoMailGivesAnEmptyFileAndNoInputNoFile) {
  testkit::TempDir dir;
  EXPECT_EQ(Totals({Line("1:1/1", "README.TXT", "10", 1), ""}), "");
  EXPECT_TRUE(Exists(digest::kMailReceivedTotals));
  MailTotals("SENT.$$$", digest::kMailSentTotals);
  EXPECT_FALSE(Exists(digest::kMailSentTotals));
  FileList("SENT.$$$", digest::kFilesSentList);
  EXPECT_FALSE(Exists(digest::kFilesSentList));
}

TEST(FileList, OneLinePerListedTransferInInputOrder) {
  testkit::TempDir dir;
  EXPECT_EQ(Files({
                Line("1:100/5", "0000FFFF.MO0", "40000", 1000),
                Line("1:100/5", "README.TXT", "1536", 9),
                Line("1:100/5", "12345678.REQ", "10", 9),
                Line("1:234/6", "PROGRAM.ZIP", "123456789", -5),
                Line("1:234/6", "NODEDIFF.A23", "x", 0),
            }),
            CrLf({
                "   1:100/5              README.TXT              2               9",
                "   1:234/6              PROGRAM.ZIP             120563          -5",
                "   1:234/6              NODEDIFF.A23            1               0",
            }));
}

TEST(FileList, TakesTheLineApartByWords) {
  testkit::TempDir dir;
  // Word 4 is copied as it stands; a line with fewer words repeats its last.
  EXPECT_EQ(Files({"1:1/1               DOC                 12x                 007x", "1:1/1"}),
            CrLf({"   1:1/1                DOC                     1               007x",
                  "   1:1/1                1:1/1                   1               1:1/1"}));
}

TEST(MailTotals, SurvivesOddLists) {
  testkit::TempDir dir;
  std::vector<std::string> odd = {"", " ", std::string(255, 'x'), std::string(100000, '\xFF'),
                                  std::string("1:1/1\0\0\0", 8) + std::string(20, ' ') + "0000FFFF.MO0",
                                  std::string(40, ' ') + "999999999999999999999 -99999999999"};
  Totals(odd);
  Files(odd);
}

}  // namespace
}  // namespace talverin::reports
