// The entry of talverin and the order of a normal run.
#pragma once

#include <string>
#include <vector>

namespace talverin::run {

// Runs the program on its command-line parameters (without the program
// name) and returns the exit code. Every way out closes the run log.
int RunSummary(const std::vector<std::string>& parameters);

// main(): splits argv and calls RunSummary.
int Main(int argc, char** argv);

}  // namespace talverin::run
