#include "run/main_run.hpp"

#include <csignal>
#include <exception>

#include "common/commit.hpp"
#include "common/console.hpp"
#include "common/file_error.hpp"
#include "common/run_log.hpp"
#include "common/screen.hpp"
#include "digest/work_files.hpp"
#include "msgbase/report_commit.hpp"
#include "run/options.hpp"

namespace talverin::run {

namespace {

void RunProgram(const std::vector<std::string>& arguments, const MaintenanceCommands& commands) {
  ClearScreen();
  // Opened before the command line is looked at, so that every run, a
  // maintenance command or a parameter error too, leaves its header.
  OpenRunLog();
  ChooseColours();
  RunCommand(ParseCommandLine(arguments), commands);
}

// On the way out after a failure: a second failure while closing the run log
// must not hide the first one.
void CloseRunLogAfterFailure() {
  DiscardCommit();
  try {
    CloseRunLog();
  } catch (...) {
  }
}

void Report(std::FILE* errors, const std::string& message) {
  // The screen is handed back first, so the message lands below it.
  LeaveScreen();
  std::fprintf(errors, "talverin: %s\n", message.c_str());
  std::fflush(errors);
}

// What went wrong, with the hint where there is one, as one line.
std::string FileErrorLine(const FileError& e) {
  std::string line = e.what();
  if (!e.hint.empty()) line += ". " + e.hint;
  return line;
}

}  // namespace

void BeginCommit(const RunConfig& config) {
  msgbase::ReportPoster poster(config);
  RollForward(poster);
  RemoveDebris(digest::DebrisFileNames());
  OpenCommit();
}

void CommitRun(const RunConfig& config) {
  msgbase::ReportPoster poster(config);
  RunCommit(poster);
}

int RunSummary(const std::vector<std::string>& arguments, std::FILE* errors,
               const MaintenanceCommands& commands) {
  StartWarnings(errors);
  const ProgramOptions options = ParseOptions(arguments);
  // Help and version read no configuration and touch no file.
  if (options.help) {
    std::fputs(UsageText().c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (options.version) {
    std::printf("%s\n", VersionText().c_str());
    std::fflush(stdout);
    return 0;
  }
  if (!options.unknown.empty()) {
    std::fprintf(errors, "talverin: unknown option %s\n%s", options.unknown.c_str(),
                 UsageText().c_str());
    std::fflush(errors);
    return 10;
  }
  SetConsoleVerbose(options.verbose);
  try {
    RunProgram(options.rest, commands);
    AbandonCommit();
    LeaveScreen();
    return 0;
  } catch (const FileError& e) {
    Report(errors, FileErrorLine(e));
    CloseRunLogAfterFailure();
    return e.code();
  } catch (const ProgramExit& e) {
    if (!e.message().empty()) Report(errors, e.message());
    CloseRunLogAfterFailure();
    LeaveScreen();
    return e.code();
  } catch (const std::exception& e) {
    Report(errors, e.what());
    CloseRunLogAfterFailure();
    return 1;
  } catch (...) {
    Report(errors, "unexpected failure");
    CloseRunLogAfterFailure();
    return 1;
  }
}

int Main(int argc, char** argv) {
  // A reader that goes away (`talverin | head -1`) must not end the run: a
  // failed write to stdout only silences the screen.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return RunSummary(arguments);
}

}  // namespace talverin::run
