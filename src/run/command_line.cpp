#include "run/command_line.hpp"

#include "common/console.hpp"
#include "common/file_error.hpp"
#include "common/run_log.hpp"
#include "common/text.hpp"
#include "costshare/commands.hpp"
#include "run/main_run.hpp"

namespace talverin::run {

namespace {

struct UsageTexts {
  std::string_view row12, row13;
};

constexpr UsageTexts kReportUsage = {
    "TALVERIN REPORT ALL - For All Cost Reports",
    "TALVERIN REPORT <Node Number> - For Report for One Node"};
// The two ADD texts differ in their last character and in the example.
constexpr UsageTexts kAddCountUsage = {
    "TALVERIN ADD <type> <node number> <sysop_name> <hub number.",
    " example TALVERIN ADD NODE 1:0/0 Joe_Sysop 1:100/0"};
constexpr UsageTexts kAddTypeUsage = {
    "TALVERIN ADD <type> <node number> <sysop_name> <hub number>",
    " example TALVERIN ADD NODE 1:0/0 Joe_Sysop"};
constexpr UsageTexts kDeleteUsage = {"TALVERIN DELETE <node number>",
                                     " example TALVERIN DELETE 1:0/0 Joe_Sysop"};

bool IsCommandWord(const std::string& word) {
  return word == "ADD" || word == "DELETE" || word == "REPORT" || word == "RESET";
}

bool IsSeparator(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Parameter i (1-based) as typed; empty when there is none.
std::string Parameter(const std::vector<std::string>& parameters, int i) {
  if (i < 1 || static_cast<std::size_t>(i) > parameters.size()) return {};
  return parameters[static_cast<std::size_t>(i) - 1];
}

void Show(int row, std::string_view text) { WriteCentred(row, kWhite, kBlack, text); }

// Ends a completed maintenance command.
[[noreturn]] void Done(int cursorRow) {
  SetCursor(1, cursorRow);
  CloseRunLog();
  throw ProgramExit(0);
}

[[noreturn]] void UsageEnding(const UsageTexts& usage) {
  Warn("incorrect command, the form is " + Trim(usage.row12) + " (talverin --help shows them all)");
  Show(10, "Incorrect Command");
  Show(12, usage.row12);
  Show(13, usage.row13);
  WriteRunLogLine(kUsageLogLine);
  SetCursor(1, 15);
  CloseRunLog();
  throw ProgramExit(10);
}

// The title box over an otherwise empty screen, before a parameter error.
void BannerWithBlankRow8() {
  ClearScreen();
  ChooseColours();
  ShowBanner();
  Show(8, " ");
}

[[noreturn]] void Reset(const RunConfig& config, const MaintenanceCommands& commands) {
  ChooseColours();
  ShowBanner();
  Show(8, "Resetting Data Files");
  commands.resetCostData(config);
  CommitRun(config);
  Show(8, "Finished Resetting Data Files");
  Done(12);
}

[[noreturn]] void Report(const RunConfig& config, const std::string& argument,
                         const MaintenanceCommands& commands) {
  const std::string word = Normalise(argument);
  if (word.empty()) {
    ClearScreen();
    UsageEnding(kReportUsage);
  }
  ChooseColours();
  ShowBanner();
  Show(8, "Posting Cost Share Reports");
  if (word == "ALL") {
    commands.writeCostShareReport(config);
    CommitRun(config);
  } else {
    // The node is passed as typed: only the blanks around it go.
    commands.writeNodeStatement(config, Trim(argument));
    CommitRun(config);
  }
  Show(8, " Finished Posting Cost Share Reports");
  Done(12);
}

[[noreturn]] void Add(const RunConfig& config, const std::vector<std::string>& parameters,
                      int offset, const MaintenanceCommands& commands) {
  auto argument = [&](int i) { return Normalise(Parameter(parameters, offset + 1 + i)); };
  if (parameters.size() != static_cast<std::size_t>(offset) + 5) {
    BannerWithBlankRow8();
    UsageEnding(kAddCountUsage);
  }
  const std::string type = argument(1);
  if (type != "NODE" && type != "HUB") {
    BannerWithBlankRow8();
    UsageEnding(kAddTypeUsage);
  }
  ClearScreen();
  ChooseColours();
  ShowBanner();
  Show(8, " Adding Node to Data Files");
  commands.addAccount(config, type, argument(2), argument(3), argument(4));
  CommitRun(config);
  Show(8, " Finished Adding Node to Data Files");
  Done(15);
}

[[noreturn]] void Delete(const RunConfig& config, const std::string& argument,
                         const MaintenanceCommands& commands) {
  const std::string node = Normalise(argument);
  if (node.empty()) {
    BannerWithBlankRow8();
    UsageEnding(kDeleteUsage);
  }
  ClearScreen();
  ChooseColours();
  ShowBanner();
  Show(8, " Deleting Node ");
  commands.deleteNode(config, node);
  CommitRun(config);
  Show(8, " Finished Deleting Node ");
  Done(12);
}

}  // namespace

std::vector<std::string> SplitParameters(const std::vector<std::string>& arguments) {
  std::vector<std::string> parameters;
  for (const std::string& argument : arguments) {
    std::size_t i = 0;
    while (i < argument.size()) {
      while (i < argument.size() && IsSeparator(argument[i])) ++i;
      const std::size_t start = i;
      while (i < argument.size() && !IsSeparator(argument[i])) ++i;
      if (i > start) parameters.push_back(argument.substr(start, i - start));
    }
  }
  return parameters;
}

std::string Normalise(std::string_view parameter) { return Trim(UpperCase(parameter)); }

std::string ConfigFileFromParameter(std::string_view parameter) {
  const std::string name = Trim(parameter);
  // Upper-casing a whole path would lose the directories on a file system
  // that tells cases apart; the file name itself is found in any case.
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return UpperCase(name);
  return name.substr(0, slash + 1) + UpperCase(name.substr(slash + 1));
}

const MaintenanceCommands& CostShareCommands() {
  static const MaintenanceCommands commands = {
      costshare::ResetCostData, costshare::WriteCostShareReport, costshare::WriteNodeStatement,
      costshare::AddAccount, costshare::DeleteNode};
  return commands;
}

CommandWords ChooseConfigurationFile(const std::vector<std::string>& parameters) {
  CommandWords words;
  const std::string first = Normalise(Parameter(parameters, 1));
  if (first.empty() || IsCommandWord(first)) {
    words.configFile = kDefaultConfigFile;
    words.offset = 0;
    words.command = first;
    return words;
  }
  words.configFile = ConfigFileFromParameter(Parameter(parameters, 1));
  words.offset = 1;
  words.command = Normalise(Parameter(parameters, 2));
  return words;
}

RunConfig ParseCommandLine(const std::vector<std::string>& arguments,
                           const MaintenanceCommands& commands) {
  const std::vector<std::string> parameters = SplitParameters(arguments);
  const CommandWords words = ChooseConfigurationFile(parameters);
  RunConfig config;
  config.configFile = words.configFile;
  ReadConfiguration(config);
  // Before any command: an interrupted run's commit is finished first.
  BeginCommit(config);

  const std::string argument1 = Parameter(parameters, words.offset + 2);
  if (words.command == "RESET") Reset(config, commands);
  if (words.command == "REPORT") Report(config, argument1, commands);
  if (words.command == "ADD") Add(config, parameters, words.offset, commands);
  if (words.command == "DELETE") Delete(config, argument1, commands);
  return config;
}

}  // namespace talverin::run
