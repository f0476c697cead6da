// The normal run: a fixed table of steps, strictly one after the other, each
// handing its results to the next through work files. The spinner moves
// after every step, whether or not the step had anything to do.
#include <exception>
#include <functional>
#include <iterator>
#include <thread>

#include "common/console.hpp"
#include "common/fs.hpp"
#include "common/run_log.hpp"
#include "common/text.hpp"
#include "costshare/accumulate.hpp"
#include "digest/log_window.hpp"
#include "digest/mailer_log.hpp"
#include "digest/transfers.hpp"
#include "digest/work_files.hpp"
#include "reports/call_costs.hpp"
#include "reports/call_stats.hpp"
#include "reports/mail_totals.hpp"
#include "reports/request_report.hpp"
#include "reports/summary_report.hpp"
#include "run/main_run.hpp"

namespace talverin::run {

namespace {

struct Step {
  std::function<void()> operation;
  char spinner;
};

void Progress(std::string_view text) { WriteAt(1, 12, kWhite, kBlack, text); }

// The log copy can be a gigabyte, and deleting it (the kernel frees every
// page of it) costs a daily run about a fifth of the time of the copy. No
// step reads the copy once the reports are written, so it is deleted on a
// thread of its own while the run commits, and the clean-up waits for that
// at its place in the order (and ends the run with its error, as its own
// deletion would). Only beside the real file system: a test's file system
// sees every call of the run in the run's order, and the clean-up deletes
// the copy itself.
class CopyRemoval {
 public:
  CopyRemoval() = default;
  CopyRemoval(const CopyRemoval&) = delete;
  CopyRemoval& operator=(const CopyRemoval&) = delete;
  // A run that ends on the way waits for the deletion it started.
  ~CopyRemoval() {
    if (thread_.joinable()) thread_.join();
  }

  void Start() {
    if (&Fs() != &PosixFs() || thread_.joinable()) return;
    thread_ = std::thread([this] {
      try {
        digest::RemoveFile(digest::kLogCopy);
      } catch (...) {
        error_ = std::current_exception();
      }
    });
  }
  // Deletes the copy, or waits for its deletion to end.
  void Finish() {
    if (!thread_.joinable()) {
      digest::RemoveFile(digest::kLogCopy);
      return;
    }
    thread_.join();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::thread thread_;
  std::exception_ptr error_;
};

// DOS ignores blanks at the end of a file name, so a LOG line with trailing
// blanks named the log itself there. Here the blanks would be part of the
// name: the name as configured is used when such a file exists, otherwise
// the name without them.
std::string MailerLogName(const std::string& configured) {
  if (PathExists(configured)) return configured;
  return TrimRight(configured);
}

// The sorted list replaces the list: sorted into $$.$$, the list deleted,
// $$.$$ copied back and deleted. Four steps, each with its spinner.
void AddSortSteps(std::vector<Step>& steps, const std::string& list, char s1, char s2, char s3,
                  char s4) {
  steps.push_back({[list] { digest::SortTextFile(list, digest::kSortOutput); }, s1});
  steps.push_back({[list] { digest::RemoveFile(list); }, s2});
  steps.push_back({[list] { digest::CopyWholeFile(digest::kSortOutput, list); }, s3});
  steps.push_back({[] { digest::RemoveFile(digest::kSortOutput); }, s4});
}

std::vector<Step> StepsAfterCopy(const RunConfig& config, digest::LogPeriod& period, CopyRemoval& removal) {
  using digest::Direction;
  std::vector<Step> steps;
  steps.push_back({[&] { digest::FindPeriodStartDate(config, period); }, '|'});
  steps.push_back({[&] { digest::FindPeriodStartTime(config, period); }, '\\'});
  steps.push_back({[&] { digest::FindLastEntryDate(config, period); }, '|'});
  steps.push_back({[&] { digest::FindLastEntryTime(config, period); }, '/'});
  steps.push_back({[&] {
                     digest::LoadPeriod(config, period);
                     digest::FindPeriodStartOffset(period);
                   },
                   '|'});

  steps.push_back({[&] { digest::CollectTransfers(Direction::Sent, period); }, '\\'});
  steps.push_back({[] { digest::WriteTransferList(digest::kSentRecords, digest::kSentList); }, '|'});
  AddSortSteps(steps, digest::kSentList, '/', '|', '\\', '|');

  steps.push_back({[&] { digest::CollectTransfers(Direction::Rcvd, period); }, '/'});
  steps.push_back({[] { digest::WriteTransferList(digest::kRcvdRecords, digest::kRcvdList); }, '|'});
  AddSortSteps(steps, digest::kRcvdList, '\\', '|', '/', '|');

  steps.push_back({[] { reports::MailTotals(digest::kRcvdList, digest::kMailReceivedTotals); }, '\\'});
  steps.push_back({[] { reports::MailTotals(digest::kSentList, digest::kMailSentTotals); }, '|'});
  steps.push_back({[] { reports::FileList(digest::kRcvdList, digest::kFilesReceivedList); }, '/'});
  steps.push_back({[] { reports::FileList(digest::kSentList, digest::kFilesSentList); }, '|'});

  // The call costs are sorted the same way, except that the file is not
  // deleted before the sorted copy is written over it.
  steps.push_back({[&] { reports::PriceCalls(config, period); }, '\\'});
  steps.push_back({[] { digest::SortTextFile(digest::kCallCostFile, digest::kSortOutput); }, '|'});
  steps.push_back({[] { digest::CopyWholeFile(digest::kSortOutput, digest::kCallCostFile); }, '/'});
  steps.push_back({[] { digest::RemoveFile(digest::kSortOutput); }, '|'});

  steps.push_back({[&] {
                     if (config.hubList) costshare::AccumulateCosts(config, period);
                   },
                   '|'});
  steps.push_back({[&] { reports::CountCalls(period); }, '/'});
  steps.push_back({[&] {
                     Progress("Creating Report.....");
                     reports::WriteSummaryReport(config, period);
                   },
                   '|'});
  steps.push_back({[&] {
                     if (!config.requestReport) return;
                     Progress("Making Request Report.....");
                     reports::WriteRequestReport(config, period);
                   },
                   '\\'});
  // The run's changes take effect together, the last-run record among them.
  steps.push_back({[&] {
                     removal.Start();
                     reports::SaveLastRun(config, period);
                     CommitRun(config);
                   },
                   '|'});
  return steps;
}

// The spinner turns on after each file of the clean-up.
constexpr char kCleanUpSpinner[] = {'/', '|', '\\', '|'};

void CleanUpWorkFiles(CopyRemoval& removal) {
  SpinnerStep('|');
  const auto& names = digest::CleanUpFileNames();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == digest::kLogCopy) {
      removal.Finish();
    } else {
      digest::RemoveFile(names[i]);
    }
    SpinnerStep(kCleanUpSpinner[i % std::size(kCleanUpSpinner)]);
  }
}

void NotFoundEnding(const RunConfig& config) {
  WriteCentred(10, kWhite, kBlack, config.log + " Not Found");
  if (config.log.empty()) {
    Warn("no mailer log: LOG is not set in " + config.configFile);
    return;
  }
  Warn("mailer log " + config.log + " not found");
}

void NormalEnding() {
  CloseRunLog();
  WriteAt(1, 12, kWhite, kBlack, std::string(32, ' '));
  WriteCentred(15, kWhite, kBlack, "FINISHED");
  RestoreCursor();
}

}  // namespace

void NormalRun(const RunConfig& config) {
  WriteAt(1, 10, Colours().highlightColour, kBlack, "Working  |");

  // Without a configured log there is nothing to copy: the same ending as
  // for a log that is not there.
  digest::LogPeriod period;
  const int copied = config.log.empty() ? 1
                                        : digest::CopyMailerLog(config, MailerLogName(config.log),
                                                                digest::kLogCopy, &period.copyHeaders);
  SpinnerStep('/');
  if (copied == 1) {
    NotFoundEnding(config);
    NormalEnding();
    return;
  }

  CopyRemoval removal;
  for (const Step& step : StepsAfterCopy(config, period, removal)) {
    step.operation();
    SpinnerStep(step.spinner);
  }
  Progress("Almost finished.....      ");
  CleanUpWorkFiles(removal);
  NormalEnding();
}

}  // namespace talverin::run
