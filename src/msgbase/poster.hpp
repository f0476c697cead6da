// Posting a report file as one netmail message.
#pragma once

#include <string>

#include "common/run_config.hpp"

namespace talverin::msgbase {

// Returns after a successful post; otherwise shows and logs the failure and
// ends the run (ProgramExit 3: the area cannot be opened, 4: the message
// cannot be written).
void PostReport(const RunConfig& config, const std::string& destText, const std::string& toName,
                const std::string& bodyFile, const std::string& subject);

}  // namespace talverin::msgbase
