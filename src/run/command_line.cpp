/*
 * Turns the program's arguments into one command and carries it out. The arguments are split into
 * words, the first word is taken as either the configuration file or the command, and the words
 * after the command become its arguments. A malformed command is not reported while parsing: it
 * becomes a usage command, which reaches the screen and the run log only after the configuration
 * has been read and BeginCommit called. Each maintenance command shows its banner, calls its
 * function from a table passed in by the caller, commits, and then closes the run log.
 */
#include "run/command_line.hpp"

#include "common/console.hpp"
#include "common/file_error.hpp"
#include "common/run_log.hpp"
#include "common/text.hpp"
#include "costshare/commands.hpp"
#include "run/main_run.hpp"

namespace talverin::run {

namespace {

// The two text rows of a usage screen, shown at rows 12 and 13. They are views, so they must point
// at text that outlives them, as the string literals below do.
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

// Compares exactly, so the word must have been through Normalise. The list has to match the
// branches of CommandOf: a command missing here would be taken for a configuration file name when
// typed first.
bool IsCommandWord(const std::string& word) {
  return word == "ADD" || word == "DELETE" || word == "REPORT" || word == "RESET";
}

// The cast keeps bytes from 0x80 up, such as accented letters, out of the separators where char is
// signed: they would otherwise compare as negative and split a name.
bool IsSeparator(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Parameter i (1-based) as typed; empty when there is none.
std::string Parameter(const std::vector<std::string>& parameters, int i) {
  if (i < 1 || static_cast<std::size_t>(i) > parameters.size()) return {};
  return parameters[static_cast<std::size_t>(i) - 1];
}

void Show(int row, std::string_view text) { WriteCentred(row, kWhite, kBlack, text); }

// The end of a completed maintenance command.
void Done(int cursorRow) {
  SetCursor(1, cursorRow);
  CloseRunLog();
}

// The title box over an otherwise empty screen, before a parameter error.
void BannerWithBlankRow8() {
  ClearScreen();
  ChooseColours();
  ShowBanner();
  Show(8, " ");
}

// Shows the usage screen, logs the usage line and leaves by throwing ProgramExit(10), so control
// never comes back to the caller. The run log is closed before the throw because nothing after it
// runs here.
[[noreturn]] void UsageEnding(UsageForm form) {
  UsageTexts usage = kReportUsage;
  switch (form) {
    case UsageForm::kNone:
    case UsageForm::kReport: ClearScreen(); break;
    case UsageForm::kAddCount: BannerWithBlankRow8(); usage = kAddCountUsage; break;
    case UsageForm::kAddType: BannerWithBlankRow8(); usage = kAddTypeUsage; break;
    case UsageForm::kDelete: BannerWithBlankRow8(); usage = kDeleteUsage; break;
  }
  Warn("incorrect command, the form is " + Trim(usage.row12) + " (talverin --help shows them all)");
  Show(10, "Incorrect Command");
  Show(12, usage.row12);
  Show(13, usage.row13);
  WriteRunLogLine(kUsageLogLine);
  SetCursor(1, 15);
  CloseRunLog();
  throw ProgramExit(10);
}

void Reset(const RunConfig& config, const MaintenanceCommands& commands) {
  ChooseColours();
  ShowBanner();
  Show(8, "Resetting Data Files");
  // The order matters in all the maintenance commands: the work, then CommitRun, then the finished
  // message. An exception from either call skips the message and Done.
  commands.resetCostData(config);
  CommitRun(config);
  Show(8, "Finished Resetting Data Files");
  Done(12);
}

void Report(const RunConfig& config, const Command& command, const MaintenanceCommands& commands) {
  ChooseColours();
  ShowBanner();
  Show(8, "Posting Cost Share Reports");
  if (command.kind == CommandKind::kReportAll) {
    commands.writeCostShareReport(config);
  } else {
    // CommandOf stores exactly one argument for a single-node report and none for ALL, so at(0)
    // may be read in this branch alone.
    commands.writeNodeStatement(config, command.arguments.at(0));
  }
  CommitRun(config);
  Show(8, " Finished Posting Cost Share Reports");
  Done(12);
}

void Add(const RunConfig& config, const Command& command, const MaintenanceCommands& commands) {
  ClearScreen();
  ChooseColours();
  ShowBanner();
  Show(8, " Adding Node to Data Files");
  const std::vector<std::string>& a = command.arguments;
  // The four arguments in typed order: type (NODE or HUB), node number, sysop name, hub number.
  // CommandOf has checked their count and the type, and upper-cased them.
  commands.addAccount(config, a.at(0), a.at(1), a.at(2), a.at(3));
  CommitRun(config);
  Show(8, " Finished Adding Node to Data Files");
  Done(15);
}

void Delete(const RunConfig& config, const Command& command, const MaintenanceCommands& commands) {
  ClearScreen();
  ChooseColours();
  ShowBanner();
  Show(8, " Deleting Node ");
  commands.deleteNode(config, command.arguments.at(0));
  CommitRun(config);
  Show(8, " Finished Deleting Node ");
  Done(12);
}

// The command of the words after the configuration file.
Command CommandOf(const CommandWords& words, const std::vector<std::string>& parameters) {
  Command command;
  command.configFile = words.configFile;
  // Arguments are cleared because the ADD type check fails after all four have been stored. The
  // result is a copy of the command as it then stands.
  auto usage = [&](UsageForm form) {
    command.kind = CommandKind::kUsage;
    command.arguments.clear();
    command.usage = form;
    return command;
  };
  // Parameter i after the command word, as typed.
  auto argument = [&](int i) { return Parameter(parameters, words.offset + 1 + i); };
  if (words.command == "RESET") {
    command.kind = CommandKind::kReset;
  } else if (words.command == "REPORT") {
    const std::string word = Normalise(argument(1));
    if (word.empty()) return usage(UsageForm::kReport);
    command.kind = word == "ALL" ? CommandKind::kReportAll : CommandKind::kReportNode;
    // The node is passed as typed: only the blanks around it go.
    if (command.kind == CommandKind::kReportNode) command.arguments = {Trim(argument(1))};
  } else if (words.command == "ADD") {
    // The count must match exactly: the command word and four arguments make 5 parameters, or 6
    // when a configuration file comes first.
    if (parameters.size() != static_cast<std::size_t>(words.offset) + 5) return usage(UsageForm::kAddCount);
    command.kind = CommandKind::kAdd;
    for (int i = 1; i <= 4; ++i) command.arguments.push_back(Normalise(argument(i)));
    if (command.arguments[0] != "NODE" && command.arguments[0] != "HUB") return usage(UsageForm::kAddType);
  } else if (words.command == "DELETE") {
    const std::string node = Normalise(argument(1));
    if (node.empty()) return usage(UsageForm::kDelete);
    command.kind = CommandKind::kDelete;
    command.arguments = {node};
  }
  // An empty command word, as when just a configuration file is given, matches no branch and
  // leaves the kind that Command starts with.
  return command;
}

}  // namespace

// Splits inside each argument too, so "ADD NODE" passed as one quoted argument gives two
// parameters, and a path with a blank in it is cut there. Empty or all-blank arguments give none.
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
  // For example "my.cfg" becomes "MY.CFG", and "/etc/tal/my.cfg" becomes "/etc/tal/MY.CFG".
  if (slash == std::string::npos) return UpperCase(name);
  return name.substr(0, slash + 1) + UpperCase(name.substr(slash + 1));
}

const MaintenanceCommands& CostShareCommands() {
  // Filled by position, so the order here must follow the order of the members in
  // MaintenanceCommands.
  static const MaintenanceCommands commands = {
      costshare::ResetCostData, costshare::WriteCostShareReport, costshare::WriteNodeStatement,
      costshare::AddAccount, costshare::DeleteNode};
  return commands;
}

CommandWords ChooseConfigurationFile(const std::vector<std::string>& parameters) {
  CommandWords words;
  const std::string first = Normalise(Parameter(parameters, 1));
  // A command word wins over a file of the same name: "report" is the command, while "./report" is
  // not in the list and is taken as a configuration file.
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

Command ParseCommandLine(const std::vector<std::string>& arguments) {
  const std::vector<std::string> parameters = SplitParameters(arguments);
  return CommandOf(ChooseConfigurationFile(parameters), parameters);
}

void RunCommand(const Command& command, const MaintenanceCommands& commands) {
  RunConfig config;
  // Set before ReadConfiguration, which is given nothing but this object to work from.
  config.configFile = command.configFile;
  ReadConfiguration(config);
  // Before any command: an interrupted run's commit is finished first.
  BeginCommit(config);
  switch (command.kind) {
    case CommandKind::kNormalRun:
      ShowBanner();
      NormalRun(config);
      return;
    case CommandKind::kReset: Reset(config, commands); return;
    case CommandKind::kReportAll:
    case CommandKind::kReportNode: Report(config, command, commands); return;
    case CommandKind::kAdd: Add(config, command, commands); return;
    case CommandKind::kDelete: Delete(config, command, commands); return;
    // UsageEnding does not return, so this last case needs no return of its own.
    case CommandKind::kUsage: UsageEnding(command.usage);
  }
}

}  // namespace talverin::run
