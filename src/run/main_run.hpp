// The entry of talverin and the order of a normal run.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/run_config.hpp"
#include "run/command_line.hpp"

namespace talverin::run {

// Runs the program on its command-line arguments (without the program name)
// and returns the exit code: 0 for a completed run or command (also when the
// mailer log is not found), 10 for improper parameters, 3 or 4 for a posting
// failure, and a file error's own code. A file error's message goes to
// `errors`. Every way out closes the run log.
int RunSummary(const std::vector<std::string>& arguments, std::FILE* errors = stderr,
               const MaintenanceCommands& commands = CostShareCommands());

// The normal run after start-up: the steps from the copy of the mailer log
// to the clean-up of the work files, and the ending with "FINISHED".
void NormalRun(const RunConfig& config);

// Whether the chains of steps of the normal run that share nothing run at
// once, each on a thread of its own: by default where the machine has more
// than one core and the file layer is the system's (a faulty one counts its
// calls in one order only when the steps come one after the other); a value
// decides it for the tests.
void SetPassesAtOnceForTesting(std::optional<bool> atOnce);
// Whether the clean-up frees the pages of the files it deletes on threads
// of their own: by default beside the real file system only; a value
// decides it for the tests.
void SetCleanUpAsideForTesting(std::optional<bool> aside);

// Once the configuration is read: finishes what an interrupted run began to
// install, clears away what it left half made, and starts gathering this
// run's changes.
void BeginCommit(const RunConfig& config);

// Installs what the run or command gathered: its posts, then its files.
void CommitRun(const RunConfig& config);

// main(): RunSummary on argv.
int Main(int argc, char** argv);

}  // namespace talverin::run
