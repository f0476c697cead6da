#include "reports/cost_table.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "support/testkit.hpp"

namespace talverin::reports {
namespace {

using testkit::CrLf;

// A table as a sysop in Houston keeps it: notes before the dial line, a
// lower-case cost line, exchanges for local numbers and prefixes for the rest.
const std::vector<std::string> kHouston = {
    "; Call costs, cents per started minute",
    "; the COST of calls is checked monthly",  // before the dial line: ignored
    "Dial prefix 713",
    "local cost 10",
    "555- 5",
    "556-   0",
    "1-800 0",
    "1-8 30",
    "1- 25",
    "  011    99  ",
};

TEST(CostForNumber, LooksUpLocalExchangesAndDistantPrefixes) {
  CostTable table = ParseCostTable(kHouston);
  ASSERT_TRUE(table.usable());
  EXPECT_EQ(table.localPrefix, "713");
  EXPECT_EQ(table.defaultLocalRate, "10");

  struct Case {
    const char* number;
    const char* rate;
  } cases[] = {
      {"713-555-1234", "5"},     // exchange 555-
      {"713-556-1234", "0"},     // a free exchange
      {"713-557-1234", "10"},    // no line for the exchange: the default local rate
      {"7135551234", "10"},      // no "-": the exchange runs to the end and matches nothing
      {"713", "10"},             // the prefix alone: an empty exchange
      {"1-800-555-1234", "0"},   // the first matching prefix wins over 1-8 and 1-
      {"1-812-555-1234", "30"},  // 1-8 comes before 1-
      {"1-900-555-1234", "25"},
      {"011-44-20-7946", "99"},  // key and rate trimmed
      {"1-", "25"},              // the number is exactly a key
      {"1", "0"},                // every key is longer than the number
      {"44-20-7946", "0"},       // distant and unlisted: free
      {"", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(CostForNumber(table, c.number), c.rate) << c.number;
}

TEST(CostForNumber, AnExchangeKeyMatchesADistantNumberByPrefix) {
  // Distant numbers are matched against every key, exchange keys included.
  CostTable table = ParseCostTable({"DIAL X 713", "COST X 10", "555- 5", "1- 25"});
  EXPECT_EQ(CostForNumber(table, "555-1234"), "5");
}

TEST(CostForNumber, ABlankLineMatchesEveryDistantNumberFromThereOn) {
  CostTable table = ParseCostTable({"DIAL X 713", "COST X 10", "1-800 7", "", "1- 25"});
  EXPECT_EQ(CostForNumber(table, "1-800-555-1234"), "7");
  EXPECT_EQ(CostForNumber(table, "1-900-555-1234"), "");  // free: an empty rate reads as 0
  // A local exchange is never empty unless the number is only the prefix.
  EXPECT_EQ(CostForNumber(table, "713-555-1234"), "10");
  EXPECT_EQ(CostForNumber(table, "713"), "");
}

TEST(CostForNumber, ReadsTheFileAsItIsWritten) {
  struct Case {
    std::vector<std::string> lines;
    const char* number;
    const char* rate;
  } cases[] = {
      // Only blanks separate words: a tab stays inside the word.
      {{"DIAL X 713", "COST X 10", "1-800\t50", "1- 25"}, "1-800-555-1234", "25"},
      {{"DIAL X 713", "COST X 10", "1-800\t50"}, "1-800\t50-1", "1-800\t50"},
      // A huge rate is passed on as written; the pricing reads it as 0.
      {{"DIAL X 713", "COST X 10", "1- 99999999999"}, "1-900-1", "99999999999"},
      // A key on a line of its own has itself as its rate (word 2 repeats word 1).
      {{"DIAL X 713", "COST X 10", "1-900"}, "1-900-1", "1-900"},
      // The dial line may be written in any case; the prefix is upper-cased.
      {{"dial x abc", "cost x 10"}, "ABC-555-1", "10"},
      {{"dial x abc", "cost x 10"}, "abc-555-1", "0"},
      // The dial line's own COST does not count: the cost line comes after it.
      {{"DIAL COST 713", "1- 25", "COST X 12", "1- 30"}, "713-555-1", "12"},
      {{"DIAL COST 713", "1- 25", "COST X 12", "1- 30"}, "1-900-1", "30"},
      // A dial line that ends after its second word has no local prefix:
      // every number is distant.
      {{"DIAL PREFIX ", "COST X 10", "7 3"}, "713-555-1", "3"},
      // Short lines: a missing third word is the last word again.
      {{"DIAL 713", "COST 10", "1- 25"}, "713-556-1", "10"},
  };
  for (const auto& c : cases) {
    CostTable table = ParseCostTable(c.lines);
    ASSERT_TRUE(table.usable()) << c.lines[0];
    EXPECT_EQ(CostForNumber(table, c.number), c.rate) << c.lines[0] << " / " << c.number;
  }
}

TEST(CostForNumber, ATableWithoutItsDialOrCostLineIsNotUsable) {
  EXPECT_EQ(ParseCostTable({"COST X 10", "1- 25"}).state, CostTable::State::NoDialLine);
  EXPECT_EQ(ParseCostTable({"DIAL X 713", "1- 25"}).state, CostTable::State::NoCostLine);
  EXPECT_EQ(ParseCostTable({}).state, CostTable::State::NoDialLine);
  EXPECT_EQ(CostForNumber(ParseCostTable({"DIAL X 713", "1- 25"}), "1-900-1"), "0");
  EXPECT_EQ(CostForNumber(CostTable{}, "1-900-1"), "0");
}

TEST(LoadCostTable, ReadsTheFileOnceFoundWithoutRegardToCase) {
  testkit::TempDir dir;
  testkit::WriteFile("costs.tbl", CrLf(kHouston));
  CostTable table = LoadCostTable("COSTS.TBL");
  ASSERT_TRUE(table.usable());
  EXPECT_EQ(CostForNumber(table, "1-812-555-1234"), "30");
  EXPECT_EQ(table.rates.size(), 6u);
}

TEST(LoadCostTable, LineEndsOfEveryKindAndLongLines) {
  testkit::TempDir dir;
  testkit::WriteFile("costs.tbl", "DIAL X 713\rCOST X 10\n1-800 " + std::string(300, '7') +
                                      "\r\n1- 25");
  CostTable table = LoadCostTable("costs.tbl");
  ASSERT_TRUE(table.usable());
  ASSERT_EQ(table.rates.size(), 2u);
  EXPECT_EQ(table.rates[0].rate, std::string(249, '7'));  // the line is cut to 255
  EXPECT_EQ(CostForNumber(table, "1-900-1"), "25");       // the last line has no line end
}

TEST(LoadCostTable, MissingOrNotConfiguredIsNotUsable) {
  testkit::TempDir dir;
  EXPECT_EQ(LoadCostTable("").state, CostTable::State::Missing);
  EXPECT_EQ(LoadCostTable("costs.tbl").state, CostTable::State::Missing);
  EXPECT_EQ(LoadCostTable("nodir/costs.tbl").state, CostTable::State::Missing);
}

TEST(LoadCostTable, AFileThatCannotBeReadEndsTheRun) {
  testkit::TempDir dir;
  testkit::WriteFile("costs.tbl", CrLf(kHouston));
  FaultyFileSystem faulty;
  faulty.FailPath("open", "costs.tbl", EACCES);
  ScopedFs scoped(faulty);
  try {
    LoadCostTable("costs.tbl");
    FAIL() << "no FileError";
  } catch (const FileError& e) {
    EXPECT_EQ(e.code(), EACCES);
  }
}

}  // namespace
}  // namespace talverin::reports
