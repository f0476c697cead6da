/*
 * Pins down the last-run file: how its name follows from the configuration file's, the byte layout
 * of its record, and how it is read back. Config supplies the configuration name from which the
 * reading tests' file name is derived. A missing file simply gives no record, while one too short
 * for a record raises a FileError.
 */
#include "digest/log_window.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/datetime.hpp"
#include "common/file_error.hpp"
#include "support/testkit.hpp"

namespace talverin::digest {
namespace {

using testkit::WriteFile;

RunConfig Config(const std::string& file = "TALVERIN.CFG") {
  RunConfig c;
  c.configFile = file;
  return c;
}

TEST(LastRunFileName, TakesTheConfigurationNameUpToItsFirstPoint) {
  struct Case {
    const char* config;
    const char* want;
  };
  // The cut falls at the first point of the last path part, so NODE2.CFG.OLD gives NODE2.LR, and
  // the letter case stays as given.
  const Case cases[] = {
      {"TALVERIN.CFG", "TALVERIN.LR"},
      {"talverin.cfg", "talverin.LR"},
      {"NODE2.CFG.OLD", "NODE2.LR"},
      {"TALVERIN", "TALVERIN.LR"},  // no point: ".LR" goes after the whole name
      {"cfg/node2.cfg", "cfg/node2.LR"},
      // A point in a folder name does not cut the path short.
      {"./talverin.cfg", "./talverin.LR"},
      {"../etc.d/talverin.cfg", "../etc.d/talverin.LR"},
      {"/etc/talverin/TALVERIN", "/etc/talverin/TALVERIN.LR"},
  };
  for (const Case& c : cases) EXPECT_EQ(LastRunFileName(Config(c.config)), c.want) << c.config;
}

TEST(LastRunRecord, EncodesTwelveLittleEndianBytes) {
  LastRunRecord r{0x1D0F7075, -2, 123456};
  Bytes b = EncodeLastRunRecord(r);
  ASSERT_EQ(b.size(), kLastRunRecordSize);
  // Lowest byte first: 123456 is 0x0001E240, stored as 40 E2 01 00; -2 is stored in two's
  // complement as FE FF FF FF.
  const std::uint8_t want[] = {0x75, 0x70, 0x0F, 0x1D, 0xFE, 0xFF, 0xFF, 0xFF, 0x40, 0xE2, 0x01, 0x00};
  for (std::size_t i = 0; i < sizeof want; ++i) EXPECT_EQ(b[i], want[i]) << "offset " << i;
  LastRunRecord back = DecodeLastRunRecord(as_view(b));
  EXPECT_EQ(back.lastRun, r.lastRun);
  EXPECT_EQ(back.accumulatedSince, r.accumulatedSince);
  EXPECT_EQ(back.accumulatedCost, r.accumulatedCost);
}

TEST(ReadLastRunRecord, ReadsTheFirstRecordOfAFileFoundInAnyCase) {
  testkit::TempDir dir;
  EXPECT_FALSE(ReadLastRunRecord(Config()).has_value());
  Bytes b = EncodeLastRunRecord({7, 8, 9});
  // The lower-case name must still be found from TALVERIN.CFG, and bytes after the twelfth must
  // not disturb the record.
  WriteFile("talverin.lr", std::string(as_view(b)) + "trailing bytes");
  std::optional<LastRunRecord> r = ReadLastRunRecord(Config());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->lastRun, 7);
  EXPECT_EQ(r->accumulatedSince, 8);
  EXPECT_EQ(r->accumulatedCost, 9);
}

TEST(ReadLastRunRecord, AShortFileIsAReadPastTheEndWithAHint) {
  // Empty, nearly empty and one byte short of a record; each size gets its own folder.
  for (std::size_t size : {0u, 1u, 11u}) {
    testkit::TempDir dir;
    WriteFile("TALVERIN.LR", std::string(size, '\x01'));
    LogPeriod p;
    try {
      LoadPeriod(Config(), p);
      ADD_FAILURE() << "no error for a last-run file of " << size << " bytes";
    } catch (const FileError& e) {
      EXPECT_EQ(e.code(), kReadPastEnd);
      EXPECT_NE(e.path().find("TALVERIN.LR"), std::string::npos);
      EXPECT_NE(e.hint.find(std::to_string(size) + " of the 12 bytes"), std::string::npos) << e.hint;
    }
    // Finding the start date reads the same record, so it must fail too instead of falling back to
    // the log copy.
    EXPECT_THROW(FindPeriodStartDate(Config(), p), FileError);
  }
}

}  // namespace
}  // namespace talverin::digest
