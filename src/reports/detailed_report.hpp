// The detailed report: the failed outgoing calls and every transfer sent and
// received in the period, line by line, written beside the summary report
// and posted after it.
#pragma once

#include <future>
#include <string>

#include "common/run_config.hpp"
#include "digest/log_window.hpp"

namespace talverin::reports {

inline constexpr const char* kDetailedSubject = "Log Summary Report - Detailed";

// The detailed report in two halves, so that its file can be written while
// the summary report is written and posted. StartDetailedReportFile begins
// writing the file to `path`: on a thread of its own where file calls may
// run aside, otherwise only when the future is asked for, so that every
// file call keeps the order of a run one step after the other. Its
// failure is thrown by the future's get().
std::future<void> StartDetailedReportFile(const digest::LogPeriod& period, const std::string& path);
// Posts the file written.
void PostDetailedReport(const RunConfig& config, const std::string& path);

// The summary report's name up to its first point, followed by ".dtl":
// SUMMARY.RPT gives SUMMARY.dtl, a name without a point gets ".dtl" added,
// and an empty REPORTNAME gives TALVERIN.dtl. Only the file's own name is
// cut, never a directory in front of it.
std::string DetailedReportName(const RunConfig& config);

// Writes the report file from the work files of the run, without posting it.
void WriteDetailedReportFile(const digest::LogPeriod& period, const std::string& path);

// Whether `path` names one of the work files the report copies from (its
// file's name alone, in any case).
bool DetailedReportReads(const std::string& path);

}  // namespace talverin::reports
