// The summary report: a page framed in code page 437 box characters with the
// mail and files exchanged, the calling costs and the call counts of the
// period, written to REPORTNAME and posted to the sysop.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/run_config.hpp"
#include "digest/log_window.hpp"

namespace talverin::reports {

// Where an empty REPORTNAME puts the report.
inline constexpr const char* kDefaultReportName = "TALVERIN.RPT";
inline constexpr const char* kSummarySubject = " Sorvantis Log Summary Report";

// The detailed report's file written ahead of the summary report, into
// `name`, by a writer of its own: `written` waits for it and ends as the
// writing of the file would have ended, its failure thrown.
struct DetailedAhead {
  std::string name;
  std::function<void()> written;
};

// The summary report, and the detailed report after it when configured;
// with `ahead`, the detailed report's file is the one written ahead, taken
// where the file would be written: once the summary is posted.
void WriteSummaryReport(const RunConfig& config, const digest::LogPeriod& period,
                        const DetailedAhead* ahead = nullptr);

// The name of the detailed report's file when it is configured and may be
// written before the summary report: not when the summary's file may be the
// detailed report's or one of the work files it reads.
std::optional<std::string> DetailedReportAheadName(const RunConfig& config);

// The report's file: REPORTNAME (an existing file of that name in another
// case is the same file), or TALVERIN.RPT when REPORTNAME is empty.
std::string SummaryReportName(const RunConfig& config);

// Writes the report file from the work files of the run, without posting it.
void WriteSummaryReportFile(const RunConfig& config, const digest::LogPeriod& period,
                            const std::string& path);

// The title lines' rule: the text in a line of exactly 80 characters, a
// longer text by its middle 80.
std::string CentredIn80(std::string_view text);

}  // namespace talverin::reports
