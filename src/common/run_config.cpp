#include "common/run_config.hpp"


namespace talverin {

void ReadConfiguration(RunConfig&) { }
void ApplyConfigurationLine(RunConfig&, std::string_view) { }

}  // namespace talverin
