// Posting a report file as one netmail message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/commit.hpp"
#include "common/run_config.hpp"
#include "msgbase/msg_area.hpp"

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

// Dates the message being built now.
void DateReport(MsgArea& area);

// Where file calls may run aside and the area is a Fido directory, starts
// building the message of a queued post (its body the copy) on a thread of
// its own; null otherwise.
std::unique_ptr<ReadyPost> PrepareReport(const RunConfig& config, const PostOrder& queued);
// PostReportNow for a queued post and what PrepareReport made ready of it:
// the message built ahead is dated, saved and named; one that could not be
// built ahead is made now. Screen, run log, errors and the message are
// those of PostReportNow.
std::int32_t PostReadyReport(const RunConfig& config, const PostOrder& order, std::unique_ptr<ReadyPost> ready);

}  // namespace talverin::msgbase
