/*
 * Checks the way from the parameters of a command line to the work they start and the code the
 * program ends with. The first tests call the splitting, the choice of the configuration file and
 * the parsing directly and look at the values returned. The later ones go through Run with
 * commands that only record their call, and compare that record, the configuration handed over,
 * the screen, the run log and the exit code. The recorded calls and screen writes pile up from one
 * Run to the next, so the tests that loop over a table clear them before each case.
 */
#include "run/command_line.hpp"

#include <optional>

#include "common/console.hpp"
#include "common/file_error.hpp"
#include "run/run_fixture.hpp"

namespace talverin::run {
namespace {

using testing::AtCentre;
using testkit::CrLf;
using testkit::ReadFile;
using testkit::WriteFile;

// The borders of the parameters do not matter, only the words: "ADD NODE" given as one parameter
// yields the same two words as ADD and NODE given apart. An empty or blank parameter yields no
// word, not an empty one.
TEST(CommandLineWords, ParametersSplitAtBlanksAndControlCharacters) {
  EXPECT_EQ(SplitParameters({"ADD NODE", " 1:0/0\tSysop ", "", "1:100/0\r\n"}),
            (std::vector<std::string>{"ADD", "NODE", "1:0/0", "Sysop", "1:100/0"}));
  EXPECT_TRUE(SplitParameters({"", "   "}).empty());
  // Bytes above 127 are part of a word.
  EXPECT_EQ(SplitParameters({"\x81\xFF x"}), (std::vector<std::string>{"\x81\xFF", "x"}));
}

// The offset is the number of words the configuration file takes up, 0 or 1, so it is also the
// place of the command among the words. A first word that is not exactly a command word, in either
// case of letters, is taken as the file name: RESET gives offset 0, RESETS gives offset 1 and no
// command.
TEST(CommandLineWords, ConfigurationFileAndOffset) {
  struct Case {
    std::vector<std::string> parameters;
    const char* configFile;
    int offset;
    const char* command;
  };
  const Case cases[] = {
      {{}, "TALVERIN.CFG", 0, ""},
      {{"RESET"}, "TALVERIN.CFG", 0, "RESET"},
      {{"report", "all"}, "TALVERIN.CFG", 0, "REPORT"},
      {{"Delete"}, "TALVERIN.CFG", 0, "DELETE"},
      {{"MY.CFG", "RESET"}, "MY.CFG", 1, "RESET"},
      {{"my.cfg"}, "MY.CFG", 1, ""},
      {{"my.cfg", "add", "x"}, "MY.CFG", 1, "ADD"},
      // HELP is no command word: it names a configuration file.
      {{"HELP"}, "HELP", 1, ""},
      {{"help", "reset"}, "HELP", 1, "RESET"},
      {{"RESETS"}, "RESETS", 1, ""},
      // The directories of a path keep their case; the file is upper-cased.
      {{"/etc/Fido/talverin.cfg", "report"}, "/etc/Fido/TALVERIN.CFG", 1, "REPORT"},
      {{"./sub/my.cfg"}, "./sub/MY.CFG", 1, ""},
  };
  for (const auto& c : cases) {
    CommandWords w = ChooseConfigurationFile(c.parameters);
    EXPECT_EQ(w.configFile, c.configFile);
    EXPECT_EQ(w.offset, c.offset);
    EXPECT_EQ(w.command, c.command);
  }
}

// The limit holds for each word by itself, not for the whole line: 1000 and 600 characters both
// become 255, and both are upper-cased as well.
TEST(CommandLineWords, VeryLongParametersAreCutTo255Characters) {
  const std::string longName(1000, 'c');
  CommandWords w = ChooseConfigurationFile({longName, std::string(600, 'r')});
  EXPECT_EQ(w.configFile, std::string(255, 'C'));
  EXPECT_EQ(w.command, std::string(255, 'R'));
  // Blanks go at the ends only; the one inside stays. The braces come after z in ASCII, so they
  // show that upper-casing stops at z: a range one too wide would turn { into [.
  EXPECT_EQ(Normalise("  ab z{}  "), "AB Z{}");
}

// What becomes of the words after the command differs by command. ADD upper-cases all four, DELETE
// upper-cases the node and drops the rest, and REPORT keeps its node as typed, while REPORT ALL
// keeps none. A wrong form gives kUsage with empty arguments and the usage text to show. An
// unknown word after the configuration file is passed over and gives a normal run.
TEST(CommandLineValue, EachCommandLineGivesItsCommand) {
  using enum CommandKind;
  using U = UsageForm;
  const std::string cfg = kDefaultConfigFile;
  struct Case {
    std::vector<std::string> arguments;
    Command want;
  };
  const Case cases[] = {
      {{}, {kNormalRun, cfg, {}, U::kNone}},
      {{"MY.CFG"}, {kNormalRun, "MY.CFG", {}, U::kNone}},
      {{"HELP"}, {kNormalRun, "HELP", {}, U::kNone}},
      {{"MY.CFG", "FROBNICATE"}, {kNormalRun, "MY.CFG", {}, U::kNone}},
      {{std::string(1000, 'x')}, {kNormalRun, std::string(255, 'X'), {}, U::kNone}},
      {{"reset", "ignored", "words"}, {kReset, cfg, {}, U::kNone}},
      {{"Report", "All", "more"}, {kReportAll, cfg, {}, U::kNone}},
      {{"MY.CFG", "REPORT", "2:Abc/x.1"}, {kReportNode, "MY.CFG", {"2:Abc/x.1"}, U::kNone}},
      {{"REPORT"}, {kUsage, cfg, {}, U::kReport}},
      {{"my.cfg", "add", "hub", "1:0/0", "joe_sysop", "1:100/0"},
       {kAdd, "MY.CFG", {"HUB", "1:0/0", "JOE_SYSOP", "1:100/0"}, U::kNone}},
      {{"ADD NODE 1:0/0 Sysop 1:100/0"}, {kAdd, cfg, {"NODE", "1:0/0", "SYSOP", "1:100/0"}, U::kNone}},
      {{"MY.CFG", "ADD", "NODE", "1:0/0", "Sysop"}, {kUsage, "MY.CFG", {}, U::kAddCount}},
      // The count of words is looked at before the type.
      {{"ADD", "BOSS"}, {kUsage, cfg, {}, U::kAddCount}},
      {{"ADD", "BOSS", "1:0/0", "Sysop", "1:100/0"}, {kUsage, cfg, {}, U::kAddType}},
      {{"delete", "1:0/0.abc", "Joe_Sysop"}, {kDelete, cfg, {"1:0/0.ABC"}, U::kNone}},
      {{"DELETE"}, {kUsage, cfg, {}, U::kDelete}},
  };
  for (const Case& c : cases) {
    std::string line;
    // Each argument is cut to 20 characters for the trace, so the name of 1000 does not flood a
    // failure message.
    for (const std::string& a : c.arguments) line += a.substr(0, 20) + " ";
    SCOPED_TRACE(line);
    const Command got = ParseCommandLine(c.arguments);
    // The casts make a failure print the two values as numbers.
    EXPECT_EQ(static_cast<int>(got.kind), static_cast<int>(c.want.kind));
    EXPECT_EQ(got.configFile, c.want.configFile);
    EXPECT_EQ(got.arguments, c.want.arguments);
    EXPECT_EQ(static_cast<int>(got.usage), static_cast<int>(c.want.usage));
  }
}

// Both configuration files the cases name exist (and are empty).
class CommandLineTest : public testing::RunTest {
 protected:
  // This runs anew for each test, so a test can write its own MY.CFG over the empty one without
  // touching the others.
  CommandLineTest() {
    WriteFile("TALVERIN.CFG", "");
    WriteFile("MY.CFG", "");
  }
};

// One command line: what it calls, how it ends, what the screen shows.
struct DispatchCase {
  std::vector<std::string> arguments;
  int exitCode;
  // The command and its arguments joined by blanks, as the fixture records them. Every case below
  // sets it, and the unchecked *c.call in the loop relies on that.
  std::optional<std::string> call;  // the command called, if any
  const char* row8;                  // the last text centred on row 8
  // ADD leaves the cursor on row 15, the other commands on row 12.
  int cursorRow;
  const char* configFile;
};

TEST_F(CommandLineTest, MaintenanceCommandsCallTheirWorkAndEndWithZero) {
  const DispatchCase cases[] = {
      {{"RESET"}, 0, "reset", "Finished Resetting Data Files", 12, "TALVERIN.CFG"},
      {{"reset", "ignored", "words"}, 0, "reset", "Finished Resetting Data Files", 12,
       "TALVERIN.CFG"},
      {{"MY.CFG", "RESET"}, 0, "reset", "Finished Resetting Data Files", 12, "MY.CFG"},
      {{"REPORT", "ALL"}, 0, "report all", " Finished Posting Cost Share Reports", 12,
       "TALVERIN.CFG"},
      {{"report", "all"}, 0, "report all", " Finished Posting Cost Share Reports", 12,
       "TALVERIN.CFG"},
      {{"Report", "All"}, 0, "report all", " Finished Posting Cost Share Reports", 12,
       "TALVERIN.CFG"},
      // The node of a statement is passed as typed.
      {{"REPORT", "1:100/5"}, 0, "statement 1:100/5", " Finished Posting Cost Share Reports", 12,
       "TALVERIN.CFG"},
      {{"REPORT", "2:Abc/x.1"}, 0, "statement 2:Abc/x.1",
       " Finished Posting Cost Share Reports", 12, "TALVERIN.CFG"},
      {{"REPORT", "all", "and", "more"}, 0, "report all", " Finished Posting Cost Share Reports",
       12, "TALVERIN.CFG"},
      // A parameter holds at most 255 characters.
      {{"REPORT", std::string(1000, 'n')}, 0, "statement " + std::string(255, 'n'),
       " Finished Posting Cost Share Reports", 12, "TALVERIN.CFG"},
      {{"ADD", "NODE", std::string(300, 'a'), "Sysop", "1:100/0"}, 0,
       "add NODE " + std::string(255, 'A') + " SYSOP 1:100/0", " Finished Adding Node to Data Files",
       15, "TALVERIN.CFG"},
      {{"ADD", "NODE", "1:0/0", "Sysop", "1:100/0"}, 0, "add NODE 1:0/0 SYSOP 1:100/0",
       " Finished Adding Node to Data Files", 15, "TALVERIN.CFG"},
      {{"add", "hub", "1:0/0", "joe_sysop", "1:100/0"}, 0, "add HUB 1:0/0 JOE_SYSOP 1:100/0",
       " Finished Adding Node to Data Files", 15, "TALVERIN.CFG"},
      {{"my.cfg", "ADD", "NODE", "1:0/0", "Sysop", "1:100/0"}, 0, "add NODE 1:0/0 SYSOP 1:100/0",
       " Finished Adding Node to Data Files", 15, "MY.CFG"},
      {{"ADD NODE 1:0/0 Sysop 1:100/0"}, 0, "add NODE 1:0/0 SYSOP 1:100/0",
       " Finished Adding Node to Data Files", 15, "TALVERIN.CFG"},
      {{"DELETE", "1:0/0"}, 0, "delete 1:0/0", " Finished Deleting Node ", 12, "TALVERIN.CFG"},
      {{"DELETE", "1:0/0", "Joe_Sysop"}, 0, "delete 1:0/0", " Finished Deleting Node ", 12,
       "TALVERIN.CFG"},
      {{"delete", "1:0/0.abc"}, 0, "delete 1:0/0.ABC", " Finished Deleting Node ", 12,
       "TALVERIN.CFG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments[0] + " ...");
    // Without these calls the second case would find two recorded calls, and the screen writes of
    // the case before it.
    calls.clear();
    screen_.writes.clear();
    screen_.spins.clear();
    EXPECT_EQ(Run(c.arguments), c.exitCode);
    // This and the check for an empty row 8 are ASSERTs because the lines after them take calls[0]
    // and back(), which need at least one element.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], *c.call);
    EXPECT_EQ(seen.configFile, c.configFile);
    ASSERT_FALSE(screen_.TextsOnRow(8).empty());
    // Row 8 is written more than once in a run, first with the progress text and then with the
    // closing one, so the last write is compared. The check after it looks at the place on the
    // screen as well.
    EXPECT_EQ(screen_.TextsOnRow(8).back(), c.row8);
    EXPECT_EQ(AtCentre(screen_, 8, c.row8), c.row8);
    EXPECT_EQ(AtCentre(screen_, 2, kBannerTitle), kBannerTitle);
    EXPECT_EQ(screen_.cursorColumn, 1);
    EXPECT_EQ(screen_.cursorRow, c.cursorRow);
    // A maintenance command never reaches the normal run.
    EXPECT_TRUE(screen_.spins.empty());
    EXPECT_EQ(screen_.Row(10).find("Working"), std::string::npos);
  }
}

TEST_F(CommandLineTest, ProgressTextsBracketTheCommand) {
  // This command records the text on row 8 at the moment it is called, so calls[0] tells what the
  // screen shows before the closing text replaces it.
  commands_.addAccount = [this](const RunConfig&, const std::string&, const std::string&,
                                const std::string&, const std::string&) {
    // While the work runs the screen shows what is being done.
    calls.push_back(screen_.TextsOnRow(8).back());
  };
  EXPECT_EQ(Run({"ADD", "NODE", "1:0/0", "Sysop", "1:100/0"}), 0);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], " Adding Node to Data Files");
  // The writes are kept after the run, so the loop sees the progress text and the closing text
  // alike.
  for (const auto& w : screen_.writes) {
    if (w.row != 8) continue;
    EXPECT_EQ(w.fg, kWhite);
    EXPECT_EQ(w.bg, kBlack);
  }
}

TEST_F(CommandLineTest, TheConfigurationIsReadBeforeTheCommandRuns) {
  // The settings are compared in the configuration that the command receives, so they must have
  // been read before it is called. Of ADDCOST only the first word, the type, is looked at.
  WriteFile("MY.CFG", CrLf({"HUBLIST hubs.lst", "NODELIST nodes.lst", "ADDCOST FLAT 25"}));
  EXPECT_EQ(Run({"my.cfg", "reset"}), 0);
  EXPECT_EQ(seen.configFile, "MY.CFG");
  EXPECT_EQ(seen.hubListFile, "hubs.lst");
  EXPECT_EQ(seen.nodeList, "nodes.lst");
  EXPECT_EQ(seen.addCostType, "FLAT");
}

struct UsageCase {
  std::vector<std::string> arguments;
  const char* row12;
  const char* row13;
  // Whether the banner title stands on row 2 when the usage is shown. It is false for the two
  // REPORT cases only, and the loop derives from it what row 8 holds.
  bool banner;
};

TEST_F(CommandLineTest, ImproperParametersShowTheUsageAndEndWithTen) {
  const char* addCount = "TALVERIN ADD <type> <node number> <sysop_name> <hub number.";
  const char* addCountExample = " example TALVERIN ADD NODE 1:0/0 Joe_Sysop 1:100/0";
  // ADD takes exactly four words after it: type, node, sysop and hub. None, three or five of them
  // give the text for the count, while four with the unknown type BOSS give the text for the type.
  const UsageCase cases[] = {
      {{"REPORT"}, "TALVERIN REPORT ALL - For All Cost Reports",
       "TALVERIN REPORT <Node Number> - For Report for One Node", false},
      {{"my.cfg", "report"}, "TALVERIN REPORT ALL - For All Cost Reports",
       "TALVERIN REPORT <Node Number> - For Report for One Node", false},
      {{"ADD"}, addCount, addCountExample, true},
      {{"ADD", "NODE", "1:0/0", "Sysop"}, addCount, addCountExample, true},
      {{"ADD", "NODE", "1:0/0", "Sysop", "1:100/0", "extra"}, addCount, addCountExample, true},
      // With a named configuration file the command needs one more word.
      {{"MY.CFG", "ADD", "NODE", "1:0/0", "Sysop"}, addCount, addCountExample, true},
      {{"ADD", "BOSS", "1:0/0", "Sysop", "1:100/0"},
       "TALVERIN ADD <type> <node number> <sysop_name> <hub number>",
       " example TALVERIN ADD NODE 1:0/0 Joe_Sysop", true},
      {{"DELETE"}, "TALVERIN DELETE <node number>", " example TALVERIN DELETE 1:0/0 Joe_Sysop",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.size() > 1 ? c.arguments[0] + " " + c.arguments[1]
                                        : c.arguments[0]);
    calls.clear();
    screen_.writes.clear();
    EXPECT_EQ(Run(c.arguments), 10);
    // The usage error has to be found before any work starts.
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(AtCentre(screen_, 10, "Incorrect Command"), "Incorrect Command");
    EXPECT_EQ(AtCentre(screen_, 12, c.row12), c.row12);
    EXPECT_EQ(AtCentre(screen_, 13, c.row13), c.row13);
    // AtCentre looks at the finished screen; these lists show that each row was written exactly
    // once.
    EXPECT_EQ(screen_.TextsOnRow(12), std::vector<std::string>{c.row12});
    EXPECT_EQ(screen_.TextsOnRow(13), std::vector<std::string>{c.row13});
    EXPECT_EQ(screen_.Row(2).find(kBannerTitle) != std::string::npos, c.banner);
    // A usage text with the banner also writes a single blank to row 8; without the banner that
    // row is not touched.
    EXPECT_EQ(screen_.TextsOnRow(8), c.banner ? std::vector<std::string>{" "}
                                              : std::vector<std::string>{});
    EXPECT_EQ(screen_.cursorRow, 15);
    EXPECT_EQ(screen_.cursorColumn, 1);
    EXPECT_TRUE(screen_.spins.empty());
  }
}

TEST_F(CommandLineTest, AUsageErrorAddsOneLineToTheRunLog) {
  EXPECT_EQ(Run({"DELETE"}), 10);
  EXPECT_EQ(Run({"REPORT"}), 10);
  const std::string log = ReadFile("TALVERIN.LOG");
  // Each run appends its own header, here with the same time twice, and the line below it is the
  // same for DELETE and REPORT although their usage texts differ.
  const std::string header = "\r\n--- 10:21:34 a.m.  Thursday March 14, 2024\r\n";
  EXPECT_EQ(log, header + kUsageLogLine + "\r\n" + header + kUsageLogLine + "\r\n");
}

TEST_F(CommandLineTest, FailuresInsideACommandEndTheProgramWithTheirCode) {
  commands_.addAccount = [](const RunConfig&, const std::string&, const std::string&,
                            const std::string&, const std::string&) {
    // The number given to ProgramExit becomes the exit code as it is.
    throw ProgramExit(10);  // an account type the data files do not know
  };
  EXPECT_EQ(Run({"ADD", "HUB", "1:0/0", "Sysop", "1:100/0"}), 10);

  commands_.resetCostData = [](const RunConfig&) {
    // The first number is both the exit code and the "Error 28" of the message, followed by the
    // system's text for it, the operation and the file. The hint, set apart from the constructor,
    // comes last as a sentence of its own.
    FileError e(28, "write", "HUBCOST.DAT");
    e.hint = "The disk is full.";
    throw e;
  };
  EXPECT_EQ(Run({"RESET"}), 28);
  EXPECT_NE(errors.find("Error 28"), std::string::npos) << errors;
  EXPECT_NE(errors.find("HUBCOST.DAT"), std::string::npos) << errors;
  // One line for the sysop's mail: what failed, the file, the hint.
  EXPECT_EQ(errors,
            "talverin: Error 28 (No space left on device) - write HUBCOST.DAT. The disk is full.\n");

  commands_.deleteNode = [](const RunConfig&, const std::string&) {
    // An exception that carries no code ends the program with 1, and its text still reaches the
    // error output.
    throw std::runtime_error("out of luck");
  };
  EXPECT_EQ(Run({"DELETE", "1:0/0"}), 1);
  EXPECT_NE(errors.find("out of luck"), std::string::npos) << errors;
}

}  // namespace
}  // namespace talverin::run
