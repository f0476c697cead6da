// The command line: which configuration file to read, and whether the run is
// a normal summary run or one of the cost-share maintenance commands.
//
//   talverin [configuration file] [ADD type node sysop hub | DELETE node |
//                                  REPORT ALL | REPORT node | RESET]
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_config.hpp"

namespace talverin::run {

inline constexpr const char* kDefaultConfigFile = "TALVERIN.CFG";
inline constexpr const char* kUsageLogLine = "  ** Error 10 - Improper or missing parameters";

// The program's arguments split into parameters at blanks and control
// characters; there is no quoting, so "a b" is two parameters.
std::vector<std::string> SplitParameters(const std::vector<std::string>& arguments);

// Letters a-z upper-cased and blanks removed from both ends.
std::string Normalise(std::string_view parameter);

// The configuration file name a first parameter gives: its file name
// upper-cased, the directories before it kept as typed (they are looked up
// as they are, the file itself without regard to case).
std::string ConfigFileFromParameter(std::string_view parameter);

struct CommandWords {
  std::string configFile;
  // 0 with the default configuration file, 1 when parameter 1 names it.
  int offset = 0;
  // The normalised command word; empty for a normal run.
  std::string command;
};

// Chooses the configuration file: a first parameter that is not a command
// word names it; otherwise it is TALVERIN.CFG.
CommandWords ChooseConfigurationFile(const std::vector<std::string>& parameters);

// The work of the maintenance commands; the command line owns only what is
// shown around them. Tests put recording stand-ins in.
struct MaintenanceCommands {
  std::function<void(const RunConfig&)> resetCostData;
  std::function<void(const RunConfig&)> writeCostShareReport;
  std::function<void(const RunConfig&, const std::string& node)> writeNodeStatement;
  std::function<void(const RunConfig&, const std::string& type, const std::string& node,
                     const std::string& sysop, const std::string& hub)>
      addAccount;
  std::function<void(const RunConfig&, const std::string& node)> deleteNode;
};

// The commands of the cost-share data files.
const MaintenanceCommands& CostShareCommands();

enum class CommandKind { kNormalRun, kReset, kReportAll, kReportNode, kAdd, kDelete, kUsage };

// The form a command with improper parameters is shown in, in place of
// running it.
enum class UsageForm { kNone, kReport, kAddCount, kAddType, kDelete };

// What a command line asks for. The arguments: the node of REPORT as typed
// (blanks around it removed); type, node, sysop and hub of ADD and the node
// of DELETE normalised; none for the others.
struct Command {
  CommandKind kind = CommandKind::kNormalRun;
  std::string configFile;
  std::vector<std::string> arguments;
  UsageForm usage = UsageForm::kNone;
};

// The command a command line gives; it reads nothing and shows nothing.
Command ParseCommandLine(const std::vector<std::string>& arguments);

// Runs a command: reads the configuration, finishes an interrupted run's
// commit, then carries out the normal run or the maintenance command and
// returns. Improper parameters show the usage and end the program with
// ProgramExit 10 after closing the run log.
void RunCommand(const Command& command, const MaintenanceCommands& commands = CostShareCommands());

}  // namespace talverin::run
