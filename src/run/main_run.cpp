#include "run/main_run.hpp"

#include <exception>

#include "common/console.hpp"
#include "common/file_error.hpp"
#include "common/run_log.hpp"

namespace talverin::run {

namespace {

void RunProgram(const std::vector<std::string>& arguments, const MaintenanceCommands& commands) {
  ClearScreen();
  // Opened before the command line is looked at, so that every run, a
  // maintenance command or a parameter error too, leaves its header.
  OpenRunLog();
  ChooseColours();
  const RunConfig config = ParseCommandLine(arguments, commands);
  ShowBanner();
  NormalRun(config);
}

// On the way out after a failure: a second failure while closing the run log
// must not hide the first one.
void CloseRunLogAfterFailure() {
  try {
    CloseRunLog();
  } catch (...) {
  }
}

void Report(std::FILE* errors, const std::string& message) {
  // The screen is handed back first, so the message lands below it.
  LeaveScreen();
  std::fprintf(errors, "%s\n", message.c_str());
  std::fflush(errors);
}

}  // namespace

int RunSummary(const std::vector<std::string>& arguments, std::FILE* errors,
               const MaintenanceCommands& commands) {
  try {
    RunProgram(arguments, commands);
    LeaveScreen();
    return 0;
  } catch (const FileError& e) {
    std::string message = e.what();
    if (!e.hint.empty()) message += "\n" + e.hint;
    Report(errors, message);
    CloseRunLogAfterFailure();
    return e.code();
  } catch (const ProgramExit& e) {
    CloseRunLogAfterFailure();
    LeaveScreen();
    return e.code();
  } catch (const std::exception& e) {
    Report(errors, std::string("talverin: ") + e.what());
    CloseRunLogAfterFailure();
    return 1;
  } catch (...) {
    Report(errors, "talverin: unexpected failure");
    CloseRunLogAfterFailure();
    return 1;
  }
}

int Main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return RunSummary(arguments);
}

}  // namespace talverin::run
