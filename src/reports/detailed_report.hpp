// The detailed report: the failed outgoing calls and every transfer sent and
// received in the period, line by line, written beside the summary report
// and posted after it.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>

#include "common/fs.hpp"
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

// The detailed report's file written ahead of its place in the run, by the
// run's chain of steps that follows the lists it copies. The sysop's file
// keeps the last run's report until the run reaches the report's place: the
// new one is written to a temporary beside it, which takes the file's name
// there, or is removed when the run ends before it. At its place the file
// ends as writing it there would have left it, a failed writing included.
// Made only for a file that a rename replaces as a rewrite would: none yet,
// or a plain file of one name that is the run's user's own.
class DetailedReportAhead {
 public:
  // Nothing where the file may not be replaced by a rename.
  static std::shared_ptr<DetailedReportAhead> Make(const std::string& target);
  DetailedReportAhead(const DetailedReportAhead&) = delete;
  DetailedReportAhead& operator=(const DetailedReportAhead&) = delete;
  ~DetailedReportAhead();

  // Writes the report into the temporary.
  void Write(const digest::LogPeriod& period);
  // At the report's place: `written` waits for Write and ends as it ended.
  // The temporary then takes the file's name, also after a failed write (as
  // the file written there would hold what was written of it), and a
  // failure is thrown naming the file.
  void Take(const std::function<void()>& written);

 private:
  DetailedReportAhead(std::string target, std::string temp, FileStat old)
      : target_(std::move(target)), temp_(std::move(temp)), old_(old) {}
  std::string target_;
  std::string temp_;
  FileStat old_;         // the file it replaces, if there is one
  bool made_ = false;    // the temporary is there
  bool taken_ = false;
};

}  // namespace talverin::reports
