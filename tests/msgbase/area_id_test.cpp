#include "msgbase/area_id.hpp"

#include <gtest/gtest.h>

#include "support/testkit.hpp"

namespace talverin::msgbase {
namespace {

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

TEST(AreaId, PathTextIsCharactersTwoTo129) {
  EXPECT_EQ(PathOfAreaId("F/var/mail"), "/var/mail");
  EXPECT_EQ(PathOfAreaId("F"), "");
  EXPECT_EQ(PathOfAreaId(""), "");
  std::string longText = "F" + std::string(200, 'a');
  EXPECT_EQ(PathOfAreaId(longText), std::string(128, 'a'));
}

TEST(AreaId, FidoDirectoryGetsASlash) {
  EXPECT_EQ(FidoDirectory("/var/mail"), "/var/mail/");
  EXPECT_EQ(FidoDirectory("/var/mail/"), "/var/mail/");
  EXPECT_EQ(FidoDirectory("netmail"), "netmail/");
  EXPECT_EQ(FidoDirectory(""), "");
  EXPECT_EQ(FidoDirectory(std::string(120, 'd')), std::string(110, 'd') + "/");
}

TEST(AreaId, BoardFormatsReadTheBoardNumberFirst) {
  BoardArea e = EzycomBoardArea("0012/ezy/msg");
  EXPECT_EQ(e.board, 12);
  EXPECT_EQ(e.directory, "/ezy/msg/");
  e = EzycomBoardArea("xx12/ezy/");
  EXPECT_EQ(e.board, 0);
  EXPECT_EQ(e.directory, "/ezy/");
  EXPECT_EQ(EzycomBoardArea("0001" + std::string(120, 'd')).directory, std::string(110, 'd') + "/");

  BoardArea h = HudsonBoardArea("005/qbbs/msg");
  EXPECT_EQ(h.board, 5);
  EXPECT_EQ(h.directory, "/qbbs/msg/");
  EXPECT_EQ(HudsonBoardArea("005").directory, "");
  EXPECT_EQ(HudsonBoardArea("005" + std::string(70, 'd')).directory, std::string(50, 'd') + "/");
}

TEST(AreaId, JamKeepsTheBasePath) {
  EXPECT_EQ(JamBasePath("/jam/netmail"), "/jam/netmail");
  EXPECT_EQ(JamBasePath(std::string(128, 'j')), std::string(124, 'j'));
}

TEST(AreaId, SquishMakesAFullPathAndCutsOnlyTheLastExtension) {
  testkit::TempDir dir;
  EXPECT_EQ(SquishBasePath("/sq/netmail.sqd"), "/sq/netmail");
  EXPECT_EQ(SquishBasePath("/sq/netmail"), "/sq/netmail");
  // A point in a directory name is no extension.
  EXPECT_EQ(SquishBasePath("/home/fido/.mail/netmail"), "/home/fido/.mail/netmail");
  EXPECT_EQ(SquishBasePath("/home/fido/.mail/netmail.sqd"), "/home/fido/.mail/netmail");
  EXPECT_EQ(SquishBasePath("/srv/v1.2/net.a.b"), "/srv/v1.2/net");
  EXPECT_EQ(SquishBasePath("/sq/./x/../netmail"), "/sq/netmail");
  // A name that starts with a point keeps it: it is a hidden name.
  EXPECT_EQ(SquishBasePath("/sq/.netmail"), "/sq/.netmail");
  EXPECT_EQ(SquishBasePath("/sq/.netmail.sqd"), "/sq/.netmail");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(SquishBasePath("sq/netmail.sqd"), std::string(cwd) + "/sq/netmail");
  EXPECT_EQ(SquishBasePath("/" + std::string(100, 's')), "/" + std::string(79, 's'));
}

}  // namespace
}  // namespace talverin::msgbase
