// What every message-base format must do alike, one row per format: a
// message posted through MsgArea reads back through MsgArea with the same
// header, flags and text; numbers rise; a post that fails at any file call
// leaves the base exactly as it was.
//
// A new format adds its row to kAreas: its area text, how to make an empty
// area in the fresh directory, and the flags its table maps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/clock.hpp"
#include "common/console.hpp"
#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "common/run_log.hpp"
#include "common/screen.hpp"
#include "msgbase/area_factory.hpp"
#include "msgbase/area_id.hpp"
#include "msgbase/jam_area.hpp"
#include "msgbase/msg_draft.hpp"
#include "msgbase/poster.hpp"
#include "squish_fixture.hpp"
#include "support/fault_sweep.hpp"
#include "support/posted_messages.hpp"
#include "support/testkit.hpp"

namespace talverin::msgbase {
namespace {

using testkit::FlagSet;
using testkit::PostedMessage;
using testkit::ReadPostedMessages;

struct AreaRow {
  const char* name;
  const char* areaId;
  // Makes an empty area in the current directory.
  std::function<void()> prepare;
  // The flags the format keeps.
  std::uint16_t flags;
};

const std::uint16_t kEveryFlag =
    FlagSet({DraftFlag::kLocal, DraftFlag::kReceived, DraftFlag::kPrivate, DraftFlag::kCrash,
             DraftFlag::kKillSent, DraftFlag::kSent, DraftFlag::kAttach, DraftFlag::kReceiptReq,
             DraftFlag::kConfirmReq, DraftFlag::kIsReceipt, DraftFlag::kFileReq});

const AreaRow kAreas[] = {
    {"Fido", "Fnetmail", [] { ASSERT_EQ(mkdir("netmail", 0755), 0); }, kEveryFlag},
    {"Hudson", "H005hmb", [] { ASSERT_EQ(mkdir("hmb", 0755), 0); }, kEveryFlag},
    // Built by hand: Create would store the directory's full path, which
    // differs from one fresh directory to the next.
    {"Squish", "Snetmail",
     [] {
       testkit::WriteFile("netmail.sqd", testing::BaseRecordBytes({}));
       testkit::WriteFile("netmail.sqi", "");
     },
     kEveryFlag},
    // Board 12 of the base in ezy; Open makes the board's files. Ezycom
    // headers have no bit for a confirmation request.
    {"Ezycom", "E0012ezy", [] { ASSERT_EQ(mkdir("ezy", 0755), 0); ASSERT_EQ(mkdir("ezy/AREA1", 0755), 0); },
     static_cast<std::uint16_t>(kEveryFlag & ~FlagSet({DraftFlag::kConfirmReq}))},
    {"JAM", "Jjam/net",
     [] {
       ASSERT_EQ(mkdir("jam", 0755), 0);
       JamArea area;
       area.SetPath("jam/net");
       ASSERT_EQ(area.Create(0, 0), 0);
     },
     static_cast<std::uint16_t>(kEveryFlag & ~FlagSet({DraftFlag::kIsReceipt}))},
};

void PrintTo(const AreaRow& row, std::ostream* out) { *out << row.name; }

std::unique_ptr<MsgArea> OpenArea(const AreaRow& row) {
  std::unique_ptr<MsgArea> area = MakeArea(FormatOfAreaId(row.areaId));
  if (!area) return nullptr;
  area->SetPath(PathOfAreaId(row.areaId));
  if (area->Open() != 0) return nullptr;
  return area;
}

// The spill and work files (tlv...) anywhere under the current directory.
std::vector<std::string> WorkFiles() {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
    if (entry.path().filename().string().starts_with("tlv")) found.push_back(entry.path().string());
  }
  return found;
}

// The posting sequence, as the poster drives it, with `text` as the body.
std::uint16_t Post(MsgArea& area, const std::string& text, std::int32_t* number = nullptr) {
  testkit::BeginPost(area, {2, 250, 12, 3}, {2, 250, 0, 0}, "Node Sysop", "Summary.RPT");
  area.PutText(text);
  std::uint16_t code = area.SaveMessage();
  if (number != nullptr) *number = area.GetNumber();
  return code;
}

class AreaConformance : public ::testing::TestWithParam<AreaRow> {
 protected:
  void SetUp() override { GetParam().prepare(); }

  testkit::TempDir dir;
  FixedClock clock{MakeTime(2024, 3, 14, 10, 21, 34)};
  ScopedClock useClock{clock};
  // Texts of a few thousand characters spill and are written back in
  // several blocks, so the sweeps below reach every spill and block.
  testkit::ScopedTextBlock block{4000};
};

TEST_P(AreaConformance, PostedMessageReadsBack) {
  std::int32_t number = 0;
  {
    auto area = OpenArea(GetParam());
    ASSERT_TRUE(area);
    ASSERT_EQ(Post(*area, "Line one\r\rLine three\r", &number), 0);
    area->Close();
  }
  std::vector<PostedMessage> read = ReadPostedMessages(GetParam().areaId);
  ASSERT_EQ(read.size(), 1u);
  const PostedMessage& m = read[0];
  EXPECT_EQ(m.number, number);
  EXPECT_EQ(m.from, "Sysop Name");
  EXPECT_EQ(m.to, "Node Sysop");
  EXPECT_EQ(m.subject, "Summary.RPT");
  EXPECT_EQ(m.dest, (NodeAddress{2, 250, 12, 3}));
  EXPECT_EQ(m.orig, (NodeAddress{2, 250, 0, 0}));
  EXPECT_EQ(m.dateText, "03-14-24");
  EXPECT_EQ(m.timeText, "08:05");
  EXPECT_EQ(m.flags, FlagSet({DraftFlag::kLocal, DraftFlag::kPrivate, DraftFlag::kKillSent}) &
                         GetParam().flags);
  EXPECT_EQ(testkit::TextLines(m), (std::vector<std::string>{"Line one", "", "Line three"}));
}

TEST_P(AreaConformance, EachFlagIsKeptAlone) {
  for (unsigned bit = 0; bit <= static_cast<unsigned>(DraftFlag::kFileReq); ++bit) {
    auto flag = static_cast<DraftFlag>(bit);
    auto area = OpenArea(GetParam());
    ASSERT_TRUE(area);
    area->StartMessage();
    area->SetFromName("A");
    area->SetToName("B");
    area->SetSubject("flag " + std::to_string(bit));
    auto* draft = dynamic_cast<MsgDraft*>(area.get());
    ASSERT_NE(draft, nullptr);
    draft->SetFlag(flag, true);
    area->PutLine("x");
    ASSERT_EQ(area->SaveMessage(), 0);
  }
  std::vector<PostedMessage> read = ReadPostedMessages(GetParam().areaId);
  ASSERT_EQ(read.size(), static_cast<std::size_t>(DraftFlag::kFileReq) + 1);
  for (unsigned bit = 0; bit < read.size(); ++bit) {
    std::uint16_t want = static_cast<std::uint16_t>((1u << bit) & GetParam().flags);
    EXPECT_EQ(read[bit].flags, want) << read[bit].subject;
  }
}

// Longer than any format's text buffer: the text spills or is kept whole.
TEST_P(AreaConformance, LongTextsAndRisingNumbers) {
  std::string text;
  for (int i = 0; i < 150; ++i) text += "line " + std::to_string(i) + " " + std::string(i % 70, '.') + "\r";
  std::int32_t first = 0, second = 0;
  {
    auto area = OpenArea(GetParam());
    ASSERT_TRUE(area);
    ASSERT_EQ(Post(*area, text, &first), 0);
    ASSERT_EQ(Post(*area, "short\r", &second), 0);
    EXPECT_GT(second, first);
    EXPECT_EQ(area->HighestNumber(), second);
  }
  std::vector<PostedMessage> read = ReadPostedMessages(GetParam().areaId);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].number, first);
  EXPECT_EQ(testkit::BodyText(read[0]), text);
  EXPECT_EQ(read[1].number, second);
  EXPECT_EQ(testkit::BodyText(read[1]), "short\r");
}

// A report of many blocks at the real block size, its last block part
// full, is stored whole; its spill file is gone after the save and after
// the area.
TEST_P(AreaConformance, TextsOfManyBlocksAreStoredWhole) {
  testkit::ScopedTextBlock realBlock{kTextBlock};
  std::string text;
  for (int i = 0; text.size() < 3 * kTextBlock + 17; ++i) {
    text += "report line " + std::to_string(i) + std::string(i % 90, static_cast<char>('A' + i % 26)) + "\r";
  }
  {
    auto area = OpenArea(GetParam());
    ASSERT_TRUE(area);
    ASSERT_EQ(Post(*area, text), 0);
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{});
  }
  std::vector<PostedMessage> read = ReadPostedMessages(GetParam().areaId);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_TRUE(testkit::BodyText(read[0]) == text);
}

// A save that failed once its text was written (its first sync refused)
// and is tried again either fails again or stores the whole text, never
// the last block alone.
TEST_P(AreaConformance, ASaveTriedAgainNeverStoresPartOfTheText) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + std::string(40, '-') + "\r";
  auto area = OpenArea(GetParam());
  ASSERT_TRUE(area);
  testkit::BeginPost(*area, {2, 250, 12, 3}, {2, 250, 0, 0}, "Node Sysop", "Summary.RPT");
  area->PutText(text);
  {
    FaultyFileSystem faulty;
    ScopedFs useFs(faulty);
    faulty.FailCall({.nth = 1, .err = EIO, .calls = kCallSync});
    ASSERT_NE(area->SaveMessage(), 0);
  }
  if (area->SaveMessage() != 0) return;
  area->Close();
  std::vector<PostedMessage> read = ReadPostedMessages(GetParam().areaId);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_TRUE(testkit::BodyText(read[0]) == text);
}

// The report poster's message, read back: the report's lines and the
// poster's closing lines.
TEST_P(AreaConformance, PostedReportReadsBack) {
  RunConfig config;
  config.name = "Sysop Name";
  config.bbs = "My BBS";
  config.nodeAddr = "2:250/0";
  config.msgDir = GetParam().areaId;
  MemoryScreen screen;
  ScopedScreen useScreen{screen};
  OpenRunLog();
  testkit::WriteFile("Summary.RPT", testkit::CrLf({"Line one", "", "Line three"}));
  PostReport(config, "2:250/12", "Sysop Name", "Summary.RPT", "Summary.RPT");
  CloseRunLog();
  std::vector<PostedMessage> read = ReadPostedMessages(GetParam().areaId);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].subject, "Summary.RPT");
  EXPECT_EQ(read[0].dateText, "03-14-24");
  EXPECT_EQ(read[0].timeText, "10:21");
  EXPECT_EQ(testkit::TextLines(read[0]),
            (std::vector<std::string>{"Line one", "", "Line three", " ",
                                      "--- Sorvantis Cost Summary Report v1.0",
                                      " * Origin: My BBS (2:250/0)", ""}));
  EXPECT_EQ(testkit::ReportLines(read[0]), (std::vector<std::string>{"Line one", "", "Line three"}));
  // Every format gives back the character-set control line, wherever it
  // keeps control lines (in the text, a subfield, the control information).
  EXPECT_NE(read[0].text.find("\x01" "CHRS: CP437 2\r"), std::string::npos) << read[0].text;
}

// A post that fails at any file call leaves every file of the base as it
// was; one that gets over a fault leaves the same base as a clean post.
TEST_P(AreaConformance, FailedPostsLeaveTheBaseAsItWas) {
  const AreaRow& row = GetParam();
  std::string text;
  for (int i = 0; i < 120; ++i) text += std::string(70, static_cast<char>('a' + i % 26)) + "\r";
  testkit::FaultSweep sweep;
  sweep.setUp = [&row] {
    row.prepare();
    auto area = OpenArea(row);
    ASSERT_TRUE(area);
    ASSERT_EQ(Post(*area, "an earlier message\r"), 0);
  };
  sweep.run = [&row, &text]() -> int {
    auto area = OpenArea(row);
    if (!area) return 3;
    return Post(*area, text);
  };
  sweep.failureLeavesAllOld = true;
  std::vector<testkit::SweepRow> rows = testkit::RunFaultSweep(sweep);
  std::cout << testkit::SweepTable(std::string(row.name) + " posting", rows);
  EXPECT_TRUE(testkit::SweepClean(rows));
  for (const auto& r : rows) EXPECT_GT(r.points, 3);
}

INSTANTIATE_TEST_SUITE_P(Formats, AreaConformance, ::testing::ValuesIn(kAreas),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace talverin::msgbase
