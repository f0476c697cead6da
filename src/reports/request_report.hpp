// The file-request report: for every request of the period that was answered
// with files, the requested names and the files sent, posted to the sysop as
// "Files Request Report". With FILESBBS set the paths of the files sent are
// listed in FRR.dat, and their download counters raised afterwards.
#pragma once

#include <string>
#include <string_view>

#include "common/run_config.hpp"
#include "digest/log_window.hpp"

namespace talverin::reports {

inline constexpr const char* kRequestSubject = "Files Request Report";

void WriteRequestReport(const RunConfig& config, const digest::LogPeriod& period);

// The first half of WriteRequestReport: scans the log copy and writes the
// report body FRRLOG.$$$ and, with FILESBBS set, the request list FRR.dat.
void CollectRequests(const RunConfig& config, const digest::LogPeriod& period);
// The second half: posts the body, deletes it, and raises the download
// counters of the files listed.
void PostRequestReport(const RunConfig& config);

// The path of the file that a file-sent line names: from its drive letter
// on when it has one (a DOS mailer's "C:\FILES\NEWS.ZIP"), otherwise the
// line's last word (a path on this system, "/srv/files/NEWS.ZIP").
std::string SentFilePath(std::string_view line);

}  // namespace talverin::reports
