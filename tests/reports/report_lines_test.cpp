// Report lines gathered in blocks: written beside the building on the real
// file system, one after the other under a test's file system, and in both
// cases whole and in order, and ended by the first failure in that order.
#include "reports/report_lines.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "common/text.hpp"
#include "support/testkit.hpp"

namespace talverin::reports {
namespace {

using testkit::ReadFile;

// Lines of a call-cost table until `bytes` are built; `built` receives
// what they are as text.
void BuildLines(ReportLines& out, std::size_t bytes, std::string& built) {
  for (int i = 0; built.size() < bytes; ++i) {
    const std::string node = "1:" + std::to_string(i % 977) + "/" + std::to_string(i);
    const std::string cost = std::to_string(i * 7 % 100000);
    out.Text("    |").Left(node, 18).Right(cost, 9).Fill(i % 40, '.').End();
    built += "    |" + LeftJustify(node, 18) + RightJustify(cost, 9) + std::string(i % 40, '.') + "\r\n";
  }
}

class ReportLinesTest : public ::testing::TestWithParam<bool> {
 protected:
  // With the parameter set, a test's file system (nothing armed yet):
  // every file call is made in the order of the building.
  ReportLinesTest() {
    if (GetParam()) useFs.emplace(faulty);
  }

  testkit::TempDir dir;
  FaultyFileSystem faulty;
  std::optional<ScopedFs> useFs;
};

TEST_P(ReportLinesTest, AReportOfManyBlocksReachesItsFileWholeAndInOrder) {
  std::string built;
  WriteReportLines(TextWriter::Rewrite("LONG.RPT"), [&](ReportLines& out) { BuildLines(out, 3 << 20, built); });
  const std::string written = ReadFile("LONG.RPT");
  EXPECT_EQ(written.size(), built.size());
  EXPECT_TRUE(written == built);
}

// A work file that cannot be read after a full block was handed on: the
// handed block is written, the one being built is not, and the read's
// error ends the report; when the handed block's write failed, its error
// comes first.
TEST_P(ReportLinesTest, BuildingThatFailsKeepsTheOrderOfTheWritesAndTheErrors) {
  for (bool writeFails : {false, true}) {
    SCOPED_TRACE(writeFails ? "the write fails" : "the write succeeds");
    // Beside the real file system a write fails on a device that is
    // always full.
    std::string path = "PART.RPT";
    if (writeFails && GetParam()) faulty.FailWrite(1, ENOSPC);
    if (writeFails && !GetParam()) path = "/dev/full";
    std::string built;
    try {
      WriteReportLines(TextWriter::Rewrite(path), [&](ReportLines& out) {
        BuildLines(out, 1600 * 1024, built);
        throw FileError(EIO, "read", "SENT.$$$");
      });
      ADD_FAILURE() << "the report was closed";
    } catch (const FileError& e) {
      EXPECT_EQ(e.operation(), writeFails ? "write" : "read");
      EXPECT_EQ(e.path(), writeFails ? path : "SENT.$$$");
    }
    faulty.Reset();
    if (writeFails) continue;
    const std::string written = ReadFile(path);
    EXPECT_GT(written.size(), 0u);
    EXPECT_LT(written.size(), built.size());
    EXPECT_TRUE(written.ends_with("\r\n"));
    EXPECT_TRUE(built.starts_with(written));
  }
}

// A line longer than the room a block keeps for its last line: the block
// takes it whole, and the lines after it follow in order.
TEST_P(ReportLinesTest, LinesLongerThanTheRoomLeftInABlock) {
  std::string built;
  WriteReportLines(TextWriter::Rewrite("WIDE.RPT"), [&](ReportLines& out) {
    for (int i = 0; i < 200; ++i) {
      const std::string line(9000 + i, static_cast<char>('a' + i % 26));
      out.Line(line);
      built += line + "\r\n";
    }
  });
  EXPECT_TRUE(ReadFile("WIDE.RPT") == built);
}

INSTANTIATE_TEST_SUITE_P(Writing, ReportLinesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "OneAfterTheOther" : "BesideTheBuilding";
                         });

// Fields are laid out as the text helpers lay them out, at every edge: no
// width or less, a text wider than its field, a text or a width past 255
// bytes.
TEST(ReportLineFields, AreLaidOutAsTheTextHelpersLayThemOut) {
  testkit::TempDir dir;
  const std::string longText = std::string(100, 'a') + std::string(100, 'b') + std::string(100, 'c');
  struct Case {
    std::string text;
    int width;
  };
  const Case kCases[] = {{"", 0},       {"", 4},         {"abc", -2},      {"abc", 0},      {"abc", 2},
                         {"abc", 7},    {"abc", 300},    {longText, 254},  {longText, 255}, {longText, 300}};
  std::string want;
  WriteReportLines(TextWriter::Rewrite("FIELDS.RPT"), [&](ReportLines& out) {
    for (const Case& c : kCases) {
      out.Left(c.text, c.width).Text("|").Right(c.text, c.width).Right(c.text, c.width, '.').End();
      want += LeftJustify(c.text, c.width) + "|" + RightJustify(c.text, c.width) + RightJustify(c.text, c.width, '.') +
              "\r\n";
    }
  });
  EXPECT_EQ(ReadFile("FIELDS.RPT"), want);
}

}  // namespace
}  // namespace talverin::reports
