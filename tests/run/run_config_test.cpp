/*
 * Checks how configuration text ends up in the fields of a RunConfig, and which FileError is
 * thrown when the file cannot be read. The ConfigurationLine tests hand single lines from memory
 * to ApplyConfigurationLine, mostly through FromLines, and then compare fields. The
 * ReadConfiguration tests first write a file (or make a directory in its place), set configFile,
 * and only then call ReadConfiguration, which fills the same struct. The last two put a
 * FaultyFileSystem in force through a ScopedFs, so that opening a file that does exist is refused.
 */
#include "common/run_config.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "support/testkit.hpp"

namespace talverin {
namespace {

using testkit::CrLf;
using testkit::TempDir;
using testkit::WriteFile;

// Applies the lines in the given order to one default RunConfig, so a later line meets what the
// earlier ones set; the tests on repeated lines and on flags depend on that.
RunConfig FromLines(std::initializer_list<std::string> lines) {
  RunConfig c;
  for (const auto& l : lines) ApplyConfigurationLine(c, l);
  return c;
}

// One line each: which field it sets and to what.
struct TextCase {
  const char* line;
  // A pointer to member lets one table cover different fields, and lets the same line appear twice
  // to check two of them, as "ADDCOST FLAT 25" does for type and amount.
  std::string RunConfig::*field;
  const char* want;
};

// The expected values differ by key. LOG and REPORTNAME lose leading blanks but keep trailing
// ones, while NAME, MSGDIR and COSTFILE lose both. NODEADDR and ADDCOST take whole words instead:
// "NodeAddr=1:2/3" holds no blank, so it is a single word and comes back entire as the value. In
// "LOGFILE x" the key is LOG, the F is skipped as the separator, and "ILE x" is left.
TEST(ConfigurationLine, TextValuesTakeTheirColumnAndTrimming) {
  const TextCase cases[] = {
      {"NAME The Sysop", &RunConfig::name, "The Sysop"},
      {"name The Sysop", &RunConfig::name, "The Sysop"},
      {"NAME=The Sysop", &RunConfig::name, "The Sysop"},
      // Only the first four characters take part: the S is skipped as the
      // separator and the blanks trimmed away.
      {"NAMES Sysop", &RunConfig::name, "Sysop"},
      {"NAMEXSysop", &RunConfig::name, "Sysop"},
      {"NAME    Joe Sysop   ", &RunConfig::name, "Joe Sysop"},
      {"NAME", &RunConfig::name, ""},
      {"BBS  The Board  ", &RunConfig::bbs, "The Board"},
      {"NODEADDR 1:234/5", &RunConfig::nodeAddr, "1:234/5"},
      {"NODEADDR    1:234/5.6   extra", &RunConfig::nodeAddr, "1:234/5.6"},
      // A word past the last one is the last word again.
      {"NODEADDR", &RunConfig::nodeAddr, "NODEADDR"},
      {"NodeAddr=1:2/3", &RunConfig::nodeAddr, "NodeAddr=1:2/3"},
      {"MSGDIR   F/var/spool/netmail  ", &RunConfig::msgDir, "F/var/spool/netmail"},
      {"LOG    C:\\MAILER\\MAILER.LOG   ", &RunConfig::log, "C:\\MAILER\\MAILER.LOG   "},
      {"log=binkley.log", &RunConfig::log, "binkley.log"},
      {"LOGFILE x", &RunConfig::log, "ILE x"},
      {"REPORTNAME   daily.rpt  ", &RunConfig::reportName, "daily.rpt  "},
      {"COSTFILE   cost.tbl   ", &RunConfig::costFile, "cost.tbl"},
      {"HUBLIST  hubs.lst ", &RunConfig::hubListFile, "hubs.lst"},
      {"NODELIST  nodes.lst ", &RunConfig::nodeList, "nodes.lst"},
      {"ADDCOST FLAT 25", &RunConfig::addCostType, "FLAT"},
      {"ADDCOST FLAT 25", &RunConfig::addCostAmount, "25"},
      {"ADDCOST FLAT", &RunConfig::addCostAmount, "FLAT"},
      {"addcost  percent   10 more", &RunConfig::addCostAmount, "10"},
      {"mailer binkd", &RunConfig::mailer, "binkd"},
      {"MAILER=BINKLEY ", &RunConfig::mailer, "BINKLEY"},
      // Tabs are not blanks: a tab right after the key is the skipped
      // character, a later one stays in the value.
      {"NAME\tSysop", &RunConfig::name, "Sysop"},
      {"NAME \tSysop\t", &RunConfig::name, "\tSysop\t"},
      // Bytes beyond ASCII and NUL pass through untouched.
      {"NAME \xFF\x81\xE9", &RunConfig::name, "\xFF\x81\xE9"},
  };
  for (const auto& c : cases) {
    // A fresh RunConfig for each case keeps a value set by one line from satisfying the next.
    RunConfig config = FromLines({c.line});
    EXPECT_EQ(config.*c.field, c.want) << "line: " << c.line;
  }
}

TEST(ConfigurationLine, NulBytesAreKeptInValues) {
  RunConfig c;
  // The length is given because a view built from the bare literal would stop at the NUL: "BBS A",
  // the NUL and "B" make 7 bytes.
  ApplyConfigurationLine(c, std::string_view("BBS A\0B", 7));
  EXPECT_EQ(c.bbs, std::string("A\0B", 3));
  // A NUL inside the key means no key matches.
  ApplyConfigurationLine(c, std::string_view("NA\0E x", 6));
  EXPECT_EQ(c.name, "");
}

// The flag depends on the first letter of the second word, in either case. "DETAILED=x y" is true
// because "DETAILED=x" is the first word and "y" the second. "DETAILEDY" is one word, which stands
// in for the missing second, and its D is neither Y nor T.
TEST(ConfigurationLine, FlagsAreSetByYOrTAndNeverCleared) {
  struct FlagCase {
    const char* line;
    bool want;
  };
  const FlagCase cases[] = {
      {"DETAILED yes", true}, {"DETAILED true", true}, {"DETAILED T", true},
      {"detailed Y", true},   {"DETAILED=x y", true},  {"DETAILED 1", false},
      {"DETAILED no", false}, {"DETAILED", false},     {"DETAILED    ", false},
      {"DETAILEDY", false},   {"DETAILED Ja", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FromLines({c.line}).detailed, c.want) << "line: " << c.line;
  }
  // A later N does not undo an earlier Y, unlike text values, where the last line wins.
  EXPECT_TRUE(FromLines({"DETAILED Y", "DETAILED N"}).detailed);

  RunConfig all = FromLines({"REQUESTREPORT Y", "FILESBBS t", "LDLOG Yes"});
  EXPECT_TRUE(all.requestReport);
  EXPECT_TRUE(all.filesBbs);
  EXPECT_TRUE(all.ldLog);
  EXPECT_FALSE(all.detailed);
  EXPECT_FALSE(all.hubList);
}

TEST(ConfigurationLine, HubListSwitchesAccumulationOnWhateverItNames) {
  // The bare key still sets the switch, so hubList can be true while hubListFile is empty; code
  // that uses the name cannot rely on the switch alone.
  RunConfig bare = FromLines({"HUBLIST"});
  EXPECT_TRUE(bare.hubList);
  EXPECT_EQ(bare.hubListFile, "");
  RunConfig named = FromLines({"hublist hubs.lst"});
  EXPECT_TRUE(named.hubList);
  EXPECT_EQ(named.hubListFile, "hubs.lst");
}

TEST(ConfigurationLine, CommentsBlanksAndUnknownKeysChangeNothing) {
  // A key has to start in the first column: " NAME indented" sets nothing, and neither does "NAM
  // x", which is one letter short of the key.
  RunConfig c = FromLines({";LOG C:\\X.LOG", " ;LOG C:\\X.LOG", "", "   ", "MODEM x", "NAM x",
                           " NAME indented", "X"});
  EXPECT_EQ(c.log, "");
  EXPECT_EQ(c.name, "");
  // Compared with an untouched RunConfig, so the check holds whatever the defaults are.
  RunConfig empty;
  EXPECT_EQ(c.bbs, empty.bbs);
  EXPECT_EQ(c.msgDir, empty.msgDir);
}

TEST(ConfigurationLine, KeysAreTestedInTableOrder) {
  // NODEADDR comes before NODELIST, LOG before LDLOG: neither steals the
  // other's lines, and the first key that matches decides.
  RunConfig c = FromLines({"NODELIST nodes", "LDLOG Y", "REPORTNAMEX rpt", "REQUESTREPORTY"});
  EXPECT_EQ(c.nodeList, "nodes");
  EXPECT_EQ(c.nodeAddr, "");
  EXPECT_TRUE(c.ldLog);
  EXPECT_EQ(c.log, "");
  // The X after the key is skipped as the separator and the blank after it trimmed, leaving "rpt".
  EXPECT_EQ(c.reportName, "rpt");
  EXPECT_FALSE(c.requestReport);
}

TEST(ConfigurationLine, TheLastOfRepeatedLinesWins) {
  RunConfig c = FromLines({"NAME First", "NAME Second", "LOG a.log", "LOG b.log"});
  EXPECT_EQ(c.name, "Second");
  EXPECT_EQ(c.log, "b.log");
}

TEST(ConfigurationLine, LongLinesAreReadAsTheirFirst255Characters) {
  std::string value(300, 'v');
  RunConfig c = FromLines({"NAME " + value});
  // "NAME " takes 5 of the 255 characters, leaving 250 for the value.
  EXPECT_EQ(c.name, std::string(250, 'v'));
  RunConfig n = FromLines({"NODEADDR " + std::string(400, 'x') + " y"});
  // "NODEADDR " takes 9, so 255 - 9 = 246; the blank and the "y" lie beyond the cut.
  EXPECT_EQ(n.nodeAddr, std::string(246, 'x'));
}

TEST(ReadConfiguration, ReadsEveryKeyFromTheFile) {
  TempDir dir;
  WriteFile("talverin.cfg", CrLf({"; sample", "NAME Joe Sysop", "BBS The Board",
                                  "NODEADDR 1:234/5", "MSGDIR Fnetmail", "LOG mailer.log",
                                  "REPORTNAME daily.rpt", "REQUESTREPORT Y", "FILESBBS Y",
                                  "DETAILED Y", "COSTFILE cost.tbl", "HUBLIST hubs.lst", "LDLOG Y",
                                  "NODELIST nodes.lst", "ADDCOST PERCENT 10"}));
  RunConfig c;
  c.configFile = "TALVERIN.CFG";  // found whatever its case on disk
  ReadConfiguration(c);
  // The name stays as the caller gave it, although the file on disk is in lower case.
  EXPECT_EQ(c.configFile, "TALVERIN.CFG");
  EXPECT_EQ(c.name, "Joe Sysop");
  EXPECT_EQ(c.bbs, "The Board");
  EXPECT_EQ(c.nodeAddr, "1:234/5");
  EXPECT_EQ(c.msgDir, "Fnetmail");
  EXPECT_EQ(c.log, "mailer.log");
  EXPECT_EQ(c.reportName, "daily.rpt");
  EXPECT_TRUE(c.requestReport && c.filesBbs && c.detailed && c.hubList && c.ldLog);
  EXPECT_EQ(c.costFile, "cost.tbl");
  EXPECT_EQ(c.hubListFile, "hubs.lst");
  EXPECT_EQ(c.nodeList, "nodes.lst");
  EXPECT_EQ(c.addCostType, "PERCENT");
  EXPECT_EQ(c.addCostAmount, "10");
}

TEST(ReadConfiguration, LineEndsOfEveryKindAndOverlongLines) {
  TempDir dir;
  std::string longLine = "BBS " + std::string(1000, 'b');
  // Covers a bare LF, a bare CR, CR LF and a last line with no line end at all, which must still
  // be applied.
  WriteFile("TALVERIN.CFG", "NAME Lf\nLOG cr.log\rMSGDIR Fx\r\n" + longLine +
                                "\r\nNODEADDR 1:1/1\nDETAILED Y");
  RunConfig c;
  c.configFile = "TALVERIN.CFG";
  ReadConfiguration(c);
  EXPECT_EQ(c.name, "Lf");
  EXPECT_EQ(c.log, "cr.log");
  EXPECT_EQ(c.msgDir, "Fx");
  // The cut at 255 characters holds for files too: 255 less the 4 of "BBS " is 251.
  EXPECT_EQ(c.bbs, std::string(251, 'b'));
  // The rest of the long line is skipped, not read as a line of its own.
  EXPECT_EQ(c.nodeAddr, "1:1/1");
  EXPECT_TRUE(c.detailed);
}

TEST(ReadConfiguration, AMissingFileIsAFileErrorNamingIt) {
  TempDir dir;
  // A missing directory in the path gives the same ENOENT and message as a missing file, and the
  // message repeats the name as given.
  for (const char* name : {"NOSUCH.CFG", "nodir/NOSUCH.CFG", "HELP"}) {
    RunConfig c;
    c.configFile = name;
    try {
      ReadConfiguration(c);
      // FAIL returns from the test rather than throwing, so the handler below cannot swallow it.
      FAIL() << name << " was read";
    } catch (const FileError& e) {
      EXPECT_EQ(e.code(), ENOENT) << name;
      EXPECT_EQ(std::string(e.what()), std::string("configuration file ") + name + " not found");
      EXPECT_NE(e.hint.find("talverin --help"), std::string::npos) << name;
    }
  }
}

// An empty file is a valid configuration, not an error, and leaves the defaults standing.
TEST(ReadConfiguration, AnEmptyFileGivesEmptyValues) {
  TempDir dir;
  WriteFile("TALVERIN.CFG", "");
  RunConfig c;
  c.configFile = "TALVERIN.CFG";
  ReadConfiguration(c);
  EXPECT_EQ(c.log, "");
  EXPECT_FALSE(c.hubList);
}

TEST(ReadConfiguration, ADirectoryIsAFileErrorNamingIt) {
  TempDir dir;
  // Asserted, because without the directory the read would fail for another reason, and the checks
  // below would say nothing about this case.
  ASSERT_EQ(mkdir("TALVERIN.CFG", 0755), 0);
  RunConfig c;
  c.configFile = "TALVERIN.CFG";
  try {
    ReadConfiguration(c);
    FAIL() << "a directory was read as a configuration file";
  } catch (const FileError& e) {
    EXPECT_EQ(e.code(), EISDIR);
    EXPECT_EQ(e.path(), "TALVERIN.CFG");
    EXPECT_NE(e.hint.find("directory"), std::string::npos);
  }
}

TEST(ReadConfiguration, AFileThatCannotBeOpenedOrReadIsAFileError) {
  TempDir dir;
  WriteFile("TALVERIN.CFG", "NAME x\r\n");
  RunConfig c;
  c.configFile = "TALVERIN.CFG";
  {
    FaultyFileSystem faulty;
    faulty.FailPath("open", "TALVERIN.CFG", EACCES);
    // Declared after faulty and so destroyed before it; the inner block ends the fault along with
    // both.
    ScopedFs scoped(faulty);
    try {
      ReadConfiguration(c);
      FAIL() << "no error for an unreadable configuration file";
    } catch (const FileError& e) {
      EXPECT_EQ(e.code(), EACCES);
      EXPECT_EQ(e.path(), "TALVERIN.CFG");
    }
  }
}

// The open is refused as for a file without read permission (also for
// root, whom permissions do not stop).
TEST(ReadConfiguration, AFileWithoutReadPermissionIsAFileError) {
  TempDir dir;
  WriteFile("TALVERIN.CFG", "NAME x\r\n");
  FaultyFileSystem faulty;
  ScopedFs useFs(faulty);
  // Set after the file has been written and before the read, so the refusal meets a file that
  // exists and the code is EACCES, not ENOENT.
  faulty.FailPath("open", "TALVERIN.CFG", EACCES);
  RunConfig c;
  c.configFile = "TALVERIN.CFG";
  try {
    ReadConfiguration(c);
    FAIL() << "no error for an unreadable configuration file";
  } catch (const FileError& e) {
    EXPECT_EQ(e.code(), EACCES);
  }
}

}  // namespace
}  // namespace talverin
