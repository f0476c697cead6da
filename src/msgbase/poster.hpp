// Posting a report file as one netmail message.
#pragma once

#include <cstdint>
#include <string>

#include "common/commit.hpp"
#include "common/run_config.hpp"

namespace talverin::msgbase {

// While the run's commit is open the post is queued for it (StagePost takes
// the body, as `body` says the caller treats the file); otherwise it is
// made at once (PostReportNow).
void PostReport(const RunConfig& config, const std::string& destText, const std::string& toName,
                const std::string& bodyFile, const std::string& subject, BodyFile body = BodyFile::kReused);

// Posts and returns the message's number after a successful post; otherwise
// shows and logs the failure and ends the run (ProgramExit 3: the area cannot
// be opened, 4: the message cannot be written).
std::int32_t PostReportNow(const RunConfig& config, const std::string& destText, const std::string& toName,
                           const std::string& bodyFile, const std::string& subject);

// The run-log line of a post.
std::string PostedLogLine(const std::string& subject, const std::string& msgDir, std::uint32_t number);

}  // namespace talverin::msgbase
