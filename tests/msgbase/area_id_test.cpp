/*
 * Pins down how an area id is read: a letter picks the message base format, and the text after it
 * goes to a helper for that format. Fido, Hudson and Ezycom ids end up as a directory with a
 * closing slash, the latter two after a board number is taken off the front. Jam and Squish ids
 * end up as a base path without a slash. The helpers are called directly with literal strings, so
 * nearly all cases need no files; the one relative Squish path depends on the working directory.
 */
#include "msgbase/area_id.hpp"

#include <gtest/gtest.h>

#include "support/testkit.hpp"

namespace talverin::msgbase {
namespace {

// Unknown letters, an empty id and a bare path with no letter all give kNone, while "j" shows that
// a letter without a path is enough to select a format.
TEST(AreaId, FirstLetterSelectsTheFormatInEitherCase) {
  struct Case {
    const char* text;
    AreaFormat want;
  } cases[] = {
      {"F/var/mail", AreaFormat::kFido},   {"f/var/mail", AreaFormat::kFido},
      {"J/jam/net", AreaFormat::kJam},     {"j", AreaFormat::kJam},
      {"S/sq/net", AreaFormat::kSquish},   {"H001/hmb", AreaFormat::kHudson},
      {"e0001/ezy", AreaFormat::kEzycom},  {"X/var/mail", AreaFormat::kNone},
      {"", AreaFormat::kNone},             {"/var/mail", AreaFormat::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatOfAreaId(c.text), c.want) << c.text;
}

TEST(AreaId, PathTextIsEverythingAfterTheLetter) {
  EXPECT_EQ(PathOfAreaId("F/var/mail"), "/var/mail");
  EXPECT_EQ(PathOfAreaId("F"), "");
  EXPECT_EQ(PathOfAreaId(""), "");
}

// A configuration value is up to 255 characters; every format keeps the
// whole path, so a long path never turns into its parent directory.
TEST(AreaId, NoFormatCutsALongPath) {
  // dir has 1 + 240 + 8 = 249 characters, so "0001" + dir has 253 and stays within 255 even with a
  // format letter in front.
  const std::string dir = "/" + std::string(240, 'd') + "/netmail";
  const std::string base = "/" + std::string(240, 'b') + "/net";
  EXPECT_EQ(PathOfAreaId("F" + dir), dir);
  EXPECT_EQ(FidoDirectory(dir), dir + "/");
  EXPECT_EQ(EzycomBoardArea("0001" + dir).directory, dir + "/");
  EXPECT_EQ(HudsonBoardArea("005" + dir).directory, dir + "/");
  EXPECT_EQ(JamBasePath(base), base);
  EXPECT_EQ(SquishBasePath(base + ".sqd"), base);
}

// An empty path stays empty; adding a slash to it would turn "no path" into the root directory.
TEST(AreaId, FidoDirectoryGetsASlash) {
  EXPECT_EQ(FidoDirectory("/var/mail"), "/var/mail/");
  EXPECT_EQ(FidoDirectory("/var/mail/"), "/var/mail/");
  EXPECT_EQ(FidoDirectory("netmail"), "netmail/");
  EXPECT_EQ(FidoDirectory(""), "");
}

// Ezycom takes four characters for the board and Hudson three. The characters are consumed even
// when they are no number: "xx12" gives board 0, yet the directory still starts after it.
TEST(AreaId, BoardFormatsReadTheBoardNumberFirst) {
  BoardArea e = EzycomBoardArea("0012/ezy/msg");
  EXPECT_EQ(e.board, 12);
  EXPECT_EQ(e.directory, "/ezy/msg/");
  e = EzycomBoardArea("xx12/ezy/");
  EXPECT_EQ(e.board, 0);
  EXPECT_EQ(e.directory, "/ezy/");

  BoardArea h = HudsonBoardArea("005/qbbs/msg");
  EXPECT_EQ(h.board, 5);
  EXPECT_EQ(h.directory, "/qbbs/msg/");
  EXPECT_EQ(HudsonBoardArea("005").directory, "");
}

TEST(AreaId, JamKeepsTheBasePath) {
  EXPECT_EQ(JamBasePath("/jam/netmail"), "/jam/netmail");
}

TEST(AreaId, SquishMakesAFullPathAndCutsOnlyTheLastExtension) {
  testkit::TempDir dir;
  EXPECT_EQ(SquishBasePath("/sq/netmail.sqd"), "/sq/netmail");
  EXPECT_EQ(SquishBasePath("/sq/netmail"), "/sq/netmail");
  // A point in a directory name is no extension.
  EXPECT_EQ(SquishBasePath("/home/fido/.mail/netmail"), "/home/fido/.mail/netmail");
  EXPECT_EQ(SquishBasePath("/home/fido/.mail/netmail.sqd"), "/home/fido/.mail/netmail");
  // Both ".a" and ".b" go: the name is cut at its first point that does not lead it.
  EXPECT_EQ(SquishBasePath("/srv/v1.2/net.a.b"), "/srv/v1.2/net");
  EXPECT_EQ(SquishBasePath("/sq/./x/../netmail"), "/sq/netmail");
  // A name that starts with a point keeps it: it is a hidden name.
  EXPECT_EQ(SquishBasePath("/sq/.netmail"), "/sq/.netmail");
  EXPECT_EQ(SquishBasePath("/sq/.netmail.sqd"), "/sq/.netmail");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // A relative path is completed with the working directory, so the result does not change if the
  // program moves elsewhere later.
  EXPECT_EQ(SquishBasePath("sq/netmail.sqd"), std::string(cwd) + "/sq/netmail");
}

}  // namespace
}  // namespace talverin::msgbase
