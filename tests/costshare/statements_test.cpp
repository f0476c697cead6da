/*
 * Checks how FillTemplate puts a node's figures into one line of the statement template. It
 * replaces the placeholders in a fixed order, the first occurrence of each, and limits the line to
 * 255 characters as it goes, so what one step leaves decides what the next one finds.
 */
#include "costshare/statements.hpp"

#include <gtest/gtest.h>

namespace talverin::costshare {
namespace {

TEST(FillTemplate, ReplacesTheFirstOccurrenceOfEachPlaceholderInOrder) {
  RunConfig config;
  config.nodeAddr = "1:100/1";
  const StatementValues v{"1:100/5", "Ann Smith", "30", "2.75", "04 Jan 95 22:10.05", "31 Jan 95 23:59.10"};
  struct Case {
    std::string line, want;
  };
  // A value goes in with a blank on each side, the cost with a dollar sign and the kilobytes with
  // a k; these blanks add to those of the template. Placeholders match in capitals only.
  const Case cases[] = {
      {"Dear @NAME@,", "Dear  Ann Smith ,"},
      {"Your share is @COST@ for @MSGS@ of mail.", "Your share is  $2.75  for  30 k  of mail."},
      {"@NAME@ and @NAME@", " Ann Smith  and @NAME@"},
      {"From @NODE@", "From  1:100/1 "},  // the sending system, not the node
      {"@STARTDATE@-@ENDDATE@", " 04 Jan 95 22:10.05 - 31 Jan 95 23:59.10 "},
      {"No placeholders here.", "No placeholders here."},
      {"", ""},
      {"@name@ @Name@", "@name@ @Name@"},
      {"@MSGS@@COST@", " 30 k  $2.75 "},
  };
  for (const auto& k : cases) EXPECT_EQ(FillTemplate(config, k.line, v), k.want) << k.line;
}

TEST(FillTemplate, EachReplacementWorksOnTheLineTheEarlierOnesLeft) {
  RunConfig config;
  config.nodeAddr = "@MSGS@";
  // A value holding a later placeholder has it replaced in turn; an earlier
  // one stays.
  const StatementValues v{"1:100/5", "@COST@", "30", "@NAME@", "s", "e"};
  // @NAME@ becomes @COST@, which a later step turns into $@NAME@; the name's turn is over by then,
  // so it stays.
  EXPECT_EQ(FillTemplate(config, "@NAME@|@NODE@", v), "  $@NAME@  |  30 k  ");
}

TEST(FillTemplate, ALineMadeLongerThan255CharactersLosesItsEnd) {
  RunConfig config;
  const StatementValues v{"1:100/5", "Ann Smith", "30", "2.75", "s", "e"};
  // 240 + 11 + 4 is exactly 255, so the tail just fits; with @COST@ behind the name the line would
  // be 257 and loses two characters before the cost is looked for.
  std::string line = std::string(240, 'x') + "@NAME@" + "tail";
  std::string got = FillTemplate(config, line, v);
  EXPECT_EQ(got.size(), 255u);
  EXPECT_EQ(got, std::string(240, 'x') + " Ann Smith tail");
  // The placeholder past the cut is gone with it.
  line = std::string(240, 'x') + "@NAME@" + "@COST@";
  got = FillTemplate(config, line, v);
  EXPECT_EQ(got, std::string(240, 'x') + " Ann Smith @COS");
}

}  // namespace
}  // namespace talverin::costshare
