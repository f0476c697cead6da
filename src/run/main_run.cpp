#include "run/main_run.hpp"

namespace talverin::run {

int RunSummary(const std::vector<std::string>&) { return 0; }

int Main(int argc, char** argv) {
  std::vector<std::string> parameters(argv + 1, argv + argc);
  return RunSummary(parameters);
}

}  // namespace talverin::run
