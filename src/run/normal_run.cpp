// The normal run: a fixed table of steps, one after the other, each handing
// its results to the next through work files. The spinner moves after every
// step, whether or not the step had anything to do. A few passes over the
// log copy run ahead on a thread of their own (PassesAhead); to the screen,
// the run log and the files the run is the same.
#include <condition_variable>
#include <exception>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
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
// page of it) costs a daily run about a fifth of the time of the copy. It is
// deleted on a thread of its own once no step will read it again, while the
// run goes on, and the clean-up waits for that at its place in the order
// (and ends the run with its error, as its own deletion would). A failure
// of a step after the start is that step's, as it would be: the deletion's
// own error is then dropped. Only beside the real file system: a test's
// file system sees every call of the run in the run's order, and the
// clean-up deletes the copy itself.
class CopyRemoval {
 public:
  CopyRemoval() = default;
  CopyRemoval(const CopyRemoval&) = delete;
  CopyRemoval& operator=(const CopyRemoval&) = delete;
  // A run that ends on the way waits for the deletion it started.
  ~CopyRemoval() {
    if (thread_.joinable()) thread_.join();
  }

  // `readersDone`, run on the deletion's thread first, returns once the
  // last reader of the copy running elsewhere is through with it.
  void Start(std::function<void()> readersDone = {}) {
    if (!FileCallsMayRunAside() || thread_.joinable()) return;
    thread_ = std::thread([this, readersDone = std::move(readersDone)] {
      if (readersDone) readersDone();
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

std::optional<bool> passesAtOnceSetting;

bool PassesAtOnce() {
  if (passesAtOnceSetting) return *passesAtOnceSetting;
  return FileCallsMayRunAside() && std::thread::hardware_concurrency() > 1;
}

// The passes that read nothing but the log copy and write nothing but work
// files of their own, which no step before theirs reads: they run ahead,
// one after the other in the order of the table, on a thread of their own
// while the steps before them go on. Each such step waits for its pass and
// ends as the pass ended, its file error thrown there, so that the screen,
// the run log and the files are those of a run of one step after the other:
// a failure is that of the earliest step, and a run that ends before it
// reaches a pass's step removes what the pass wrote.
class PassesAhead {
 public:
  PassesAhead() = default;
  PassesAhead(const PassesAhead&) = delete;
  PassesAhead& operator=(const PassesAhead&) = delete;

  ~PassesAhead() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard hold(mutex_);
      stop_ = true;
    }
    thread_.join();
    for (std::size_t i = taken_; i < finished_; ++i) {
      for (const std::string& name : passes_[i].outputs) Fs().Remove(name);
    }
  }

  // A pass and the work files it makes; returns the operation of its step:
  // the pass itself until Start().
  std::function<void()> Add(std::function<void()> pass, std::vector<std::string> outputs) {
    const std::size_t i = passes_.size();
    passes_.push_back({std::move(pass), std::move(outputs)});
    return [this, i] {
      if (thread_.joinable()) {
        Take(i);
      } else {
        passes_[i].operation();
      }
    };
  }

  void Start() {
    if (passes_.empty()) return;
    thread_ = std::thread([this] {
      RunAll();
      {
        const std::lock_guard hold(mutex_);
        through_ = true;
      }
      changed_.notify_all();
    });
  }

  // Whether the passes run on their thread (after Start).
  bool running() const { return thread_.joinable(); }
  // Returns once the thread has ended its last pass: every pass done, or
  // the thread stopped after a failure or at the end of the run.
  void WaitUntilThrough() {
    std::unique_lock hold(mutex_);
    changed_.wait(hold, [&] { return through_; });
  }

 private:
  void RunAll() {
    for (std::size_t i = 0; i < passes_.size(); ++i) {
      {
        const std::lock_guard hold(mutex_);
        if (stop_) return;
      }
      std::exception_ptr failure;
      try {
        passes_[i].operation();
      } catch (...) {
        failure = std::current_exception();
      }
      {
        const std::lock_guard hold(mutex_);
        finished_ = i + 1;
        failure_ = failure;
      }
      changed_.notify_all();
      if (failure) return;
    }
  }

  // Steps take their passes in order, so every pass before i succeeded and
  // a failure seen here is that of pass i.
  void Take(std::size_t i) {
    std::unique_lock hold(mutex_);
    changed_.wait(hold, [&] { return finished_ > i; });
    taken_ = i + 1;
    if (failure_ && finished_ == i + 1) std::rethrow_exception(failure_);
  }

  struct Pass {
    std::function<void()> operation;
    std::vector<std::string> outputs;
  };
  std::vector<Pass> passes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t finished_ = 0;    // passes that the thread is through with
  std::exception_ptr failure_;  // of the last of them
  std::size_t taken_ = 0;       // passes whose step the run has reached
  bool stop_ = false;           // the run ended early: no further pass
  bool through_ = false;        // the thread is through with its passes
  std::thread thread_;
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

std::vector<Step> StepsAfterCopy(const RunConfig& config, digest::LogPeriod& period, CopyRemoval& removal,
                                 PassesAhead& ahead) {
  using digest::Direction;
  std::vector<Step> steps;
  steps.push_back({[&] { digest::FindPeriodStartDate(config, period); }, '|'});
  steps.push_back({[&] { digest::FindPeriodStartTime(config, period); }, '\\'});
  steps.push_back({[&] { digest::FindLastEntryDate(config, period); }, '|'});
  steps.push_back({[&] { digest::FindLastEntryTime(config, period); }, '/'});
  steps.push_back({[&] {
                     digest::LoadPeriod(config, period);
                     digest::FindPeriodStartOffset(period);
                     // Without the copy the passes say so, on the screen in
                     // their order: they run in the steps.
                     if (PassesAtOnce() && digest::FileExists(digest::kLogCopy)) ahead.Start();
                   },
                   '|'});

  steps.push_back({[&] { digest::CollectTransfers(Direction::Sent, period); }, '\\'});
  steps.push_back({[] { digest::WriteTransferList(digest::kSentRecords, digest::kSentList); }, '|'});
  AddSortSteps(steps, digest::kSentList, '/', '|', '\\', '|');

  steps.push_back(
      {ahead.Add([&] { digest::CollectTransfers(Direction::Rcvd, period); }, {digest::kRcvdRecords}), '/'});
  steps.push_back({ahead.Add([] { digest::WriteTransferList(digest::kRcvdRecords, digest::kRcvdList); },
                             {digest::kRcvdList}),
                   '|'});
  AddSortSteps(steps, digest::kRcvdList, '\\', '|', '/', '|');

  steps.push_back({[] { reports::MailTotals(digest::kRcvdList, digest::kMailReceivedTotals); }, '\\'});
  steps.push_back({[] { reports::MailTotals(digest::kSentList, digest::kMailSentTotals); }, '|'});
  steps.push_back({[] { reports::FileList(digest::kRcvdList, digest::kFilesReceivedList); }, '/'});
  steps.push_back({[] { reports::FileList(digest::kSentList, digest::kFilesSentList); }, '|'});

  // The call costs are sorted the same way, except that the file is not
  // deleted before the sorted copy is written over it.
  // The last step of the table that reads the log copy while the others
  // run ahead: the copy goes once they are through too.
  steps.push_back({[&] {
                     reports::PriceCalls(config, period);
                     if (ahead.running()) removal.Start([&ahead] { ahead.WaitUntilThrough(); });
                   },
                   '\\'});
  steps.push_back({[] { digest::SortTextFile(digest::kCallCostFile, digest::kSortOutput); }, '|'});
  steps.push_back({[] { digest::CopyWholeFile(digest::kSortOutput, digest::kCallCostFile); }, '/'});
  steps.push_back({[] { digest::RemoveFile(digest::kSortOutput); }, '|'});

  steps.push_back({[&] {
                     if (config.hubList) costshare::AccumulateCosts(config, period);
                   },
                   '|'});
  steps.push_back({ahead.Add([&] { reports::CountCalls(period); },
                             {digest::kCallCountsFile, digest::kFailedCallsFile}),
                   '/'});
  steps.push_back({[&] {
                     Progress("Creating Report.....");
                     reports::WriteSummaryReport(config, period);
                   },
                   '|'});
  std::function<void()> collectRequests;
  if (config.requestReport) {
    std::vector<std::string> outputs = {digest::kRequestLog};
    if (config.filesBbs) outputs.emplace_back(digest::kRequestList);
    collectRequests = ahead.Add([&] { reports::CollectRequests(config, period); }, std::move(outputs));
  }
  steps.push_back({[&config, collectRequests] {
                     if (!config.requestReport) return;
                     Progress("Making Request Report.....");
                     collectRequests();
                     reports::PostRequestReport(config);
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

void SetPassesAtOnceForTesting(std::optional<bool> atOnce) { passesAtOnceSetting = atOnce; }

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

  // The deletion of the copy may wait for the passes ahead: it ends first.
  PassesAhead ahead;
  CopyRemoval removal;
  for (const Step& step : StepsAfterCopy(config, period, removal, ahead)) {
    step.operation();
    SpinnerStep(step.spinner);
  }
  Progress("Almost finished.....      ");
  CleanUpWorkFiles(removal);
  NormalEnding();
}

}  // namespace talverin::run
