// The normal run: a fixed table of steps, one after the other, each handing
// its results to the next through work files. The spinner moves after every
// step, whether or not the step had anything to do. The chains of steps
// that share nothing run at once on threads of their own (StepChains); to
// the screen, the run log and the files the run is the same.
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "common/console.hpp"
#include "common/file_error.hpp"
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
#include "reports/cost_table.hpp"
#include "reports/detailed_report.hpp"
#include "reports/mail_totals.hpp"
#include "reports/request_report.hpp"
#include "reports/summary_report.hpp"
#include "run/main_run.hpp"
#include "run/step_chains.hpp"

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
// own error is then dropped. The pages are freed within the run: a helper
// process that outlived it to free them would keep the copy's file system
// busy (an unmount right after the run would fail) and only hide the cost.
// Only beside the real file system: a test's file system sees every call of
// the run in the run's order, and the clean-up deletes the copy itself.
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

std::optional<bool> cleanUpAsideSetting;

// The clean-up deletes lists of tens to hundreds of megabytes, and the
// deletion of a file costs what the kernel takes to free its pages. Beside
// the real file system each file is held while its name is deleted, in the
// table's order as ever (a failure ends the run there and leaves the files
// after it), and its pages go once the hold is let go: each file's on a
// thread of its own, all at once, before the clean-up ends. The hold opens
// nothing (O_PATH): it neither reads the file nor waits on one that is not
// a plain file.
class PagesFreedAside {
 public:
  PagesFreedAside() = default;
  PagesFreedAside(const PagesFreedAside&) = delete;
  PagesFreedAside& operator=(const PagesFreedAside&) = delete;
  ~PagesFreedAside() { Release(); }

  // Holds the file that `name` finds, when there is one.
  void Hold(const std::string& name) {
    if (!aside_) return;
    const int fd = PosixFs().Open(ResolveCase(name), O_PATH | O_NOFOLLOW, 0);
    if (fd >= 0) held_.push_back(fd);
  }
  // Lets every hold go and waits until the pages are freed.
  void Release() {
    std::vector<std::thread> threads;
    for (const int fd : held_) {
      try {
        threads.emplace_back([fd] { PosixFs().Close(fd); });
      } catch (...) {
        PosixFs().Close(fd);  // no thread to be had: freed here
      }
    }
    for (std::thread& thread : threads) thread.join();
    held_.clear();
  }

 private:
  const bool aside_ = cleanUpAsideSetting.value_or(FileCallsMayRunAside());
  std::vector<int> held_;
};

std::optional<bool> passesAtOnceSetting;

bool PassesAtOnce() {
  if (passesAtOnceSetting) return *passesAtOnceSetting;
  return FileCallsMayRunAside() && std::thread::hardware_concurrency() > 1;
}

// The chains of steps that may run at once (run/step_chains.hpp): the
// passes that read nothing but the log copy, each followed by the steps that
// read nothing but what its own chain wrote.
enum Chain : std::size_t {
  kSentChain,
  kRcvdChain,
  kCostChain,
  kCountChain,
  kRequestChain,
  // The file lists, made beside the mail totals once the sorted list of
  // their direction is in place.
  kSentFilesChain,
  kRcvdFilesChain,
  // The detailed report's file, once the failed calls are counted and both
  // sorted lists are in place.
  kDetailedChain,
  kChains
};

// The pricing tells on the screen and in the run log, at the first call it
// prices, that the cost table cannot be used: it runs at once with the
// other chains only when it has nothing to tell, so that the texts keep
// their place in the run.
bool PricingSaysNothing(const RunConfig& config) {
  if (config.costFile.empty()) return true;
  try {
    return reports::LoadCostTable(config.costFile).usable();
  } catch (...) {
    return false;
  }
}

// The steps that sort a list and put the sorted lines in its place sort
// through the one work file $$.$$ when they come one after the other. While
// the lists are sorted at once, each chain sorts into a file of its own (its
// `aside`), and at a step's place the run ends as it would have there: a
// failure names $$.$$, and the sorted file is left under that name.
FileError AsSortOutputFailure(const FileError& e, const std::string& aside) {
  const std::string name = ResolveCase(aside);
  FileStat st;
  if (Fs().Stat(name, st) == 0) Fs().RenameOver(name, digest::kSortOutput);
  return e.Renaming(name, digest::kSortOutput);
}

// The chains whose sort is over (or failed): a sort that starts shares the
// memory of one with the sorts that may still run beside it, those of the
// chains started whose sort is not over, not with those long done.
struct SortsOver {
  std::atomic<bool> chain[kChains] = {};
};

std::size_t SortsAtOnce(const StepChains& chains, const SortsOver& over) {
  std::size_t sorts = 0;
  for (Chain chain : {kSentChain, kRcvdChain, kCostChain}) sorts += chains.Started(chain) && !over.chain[chain];
  return std::max<std::size_t>(1, sorts);
}

// Sorts `list` into `sorted`, sharing the memory as above, and tells when
// the sort is over.
void SortSharingMemory(const StepChains& chains, SortsOver& over, Chain chain, const std::string& list,
                       const std::string& sorted) {
  struct Over {
    std::atomic<bool>& flag;
    ~Over() { flag = true; }
  } done{over.chain[chain]};
  digest::SortTextFile(list, sorted, SortsAtOnce(chains, over));
}

// A step of a chain on its sorted file, whichever that file's name.
std::function<void()> SortStep(StepChains& chains, Chain chain, const std::string& aside,
                               std::function<void(const std::string& sorted)> step) {
  std::function<void()> take = chains.Add(
      chain, [&chains, chain, aside, step] { step(chains.Started(chain) ? aside : digest::kSortOutput); }, {aside});
  return [&chains, chain, aside, take] {
    try {
      take();
    } catch (const FileError& e) {
      if (!chains.Started(chain)) throw;
      throw AsSortOutputFailure(e, aside);
    }
  };
}

// DOS ignores blanks at the end of a file name, so a LOG line with trailing
// blanks named the log itself there. Here the blanks would be part of the
// name: the name as configured is used when such a file exists, otherwise
// the name without them.
std::string MailerLogName(const std::string& configured) {
  if (PathExists(configured)) return configured;
  return TrimRight(configured);
}

// Deletes the lists that the sorted lists replace as the clean-up deletes
// its files (PagesFreedAside), but lets the hold go on a thread of its own
// while the run goes on: a list's pages are freed beside the steps. The
// threads end with the steps.
class ListRemoval {
 public:
  ListRemoval() = default;
  ListRemoval(const ListRemoval&) = delete;
  ListRemoval& operator=(const ListRemoval&) = delete;
  ~ListRemoval() {
    for (std::thread& t : freeing_) t.join();
  }

  // Deletes `list` as digest::RemoveFile does.
  void Remove(const std::string& list) {
    auto freed = std::make_shared<PagesFreedAside>();
    freed->Hold(list);
    digest::RemoveFile(list);
    const std::lock_guard hold(mutex_);  // both lists may go at once
    try {
      freeing_.emplace_back([freed] { freed->Release(); });
    } catch (const std::system_error&) {
      // no thread to be had: the pages are freed here, as `freed` goes
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> freeing_;
};

// The sorted list replaces the list: sorted into $$.$$, the list deleted,
// $$.$$ copied back and deleted. Four steps, each with its spinner. While
// the lists are sorted at once beside the real file system, the sorted file
// is renamed over the list in place of the copy back, and there is nothing
// left to delete: the same end, without writing the list again (and a
// rename cannot run out of room where the copy would not have).
void AddSortSteps(std::vector<Step>& steps, StepChains& chains, const std::shared_ptr<SortsOver>& over,
                  const std::shared_ptr<ListRemoval>& removal, Chain chain, const std::string& aside,
                  const std::string& list, char s1, char s2, char s3, char s4) {
  auto add = [&](std::function<void(const std::string&)> step, char spinner) {
    steps.push_back({SortStep(chains, chain, aside, std::move(step)), spinner});
  };
  auto renamed = [&chains, chain] { return chains.Started(chain) && FileCallsMayRunAside(); };
  add([list, &chains, over, chain](const std::string& sorted) { SortSharingMemory(chains, *over, chain, list, sorted); },
      s1);
  add([list, renamed, removal](const std::string&) {
        if (renamed()) {
          removal->Remove(list);
        } else {
          digest::RemoveFile(list);
        }
      },
      s2);
  add([list, renamed](const std::string& sorted) {
        std::string from;
        if (!renamed()) {
          digest::CopyWholeFile(sorted, list);
        } else if (ResolveExisting(sorted, from)) {
          RenameOverOrThrow(from, ResolveCase(list));
        }
      },
      s3);
  add([renamed](const std::string& sorted) {
        if (!renamed()) digest::RemoveFile(sorted);
      },
      s4);
}

std::vector<Step> StepsAfterCopy(const RunConfig& config, digest::LogPeriod& period, CopyRemoval& removal,
                                 StepChains& chains) {
  using digest::Direction;
  std::vector<Step> steps;
  // Held by the steps, which outlive this table's making.
  const auto sortsOver = std::make_shared<SortsOver>();
  const auto listRemoval = std::make_shared<ListRemoval>();
  steps.push_back({[&] { digest::FindPeriodStartDate(config, period); }, '|'});
  steps.push_back({[&] { digest::FindPeriodStartTime(config, period); }, '\\'});
  steps.push_back({[&] { digest::FindLastEntryDate(config, period); }, '|'});
  steps.push_back({[&] { digest::FindLastEntryTime(config, period); }, '/'});
  steps.push_back({[&] {
                     digest::LoadPeriod(config, period);
                     digest::FindPeriodStartOffset(period);
                     // Without the copy the passes say so, on the screen in
                     // their order: they run in the steps.
                     if (!PassesAtOnce() || !digest::FileExists(digest::kLogCopy)) return;
                     std::vector<std::size_t> atOnce = {kSentChain,      kRcvdChain,      kCountChain,   kRequestChain,
                                                        kSentFilesChain, kRcvdFilesChain, kDetailedChain};
                     if (PricingSaysNothing(config)) atOnce.push_back(kCostChain);
                     chains.Start(atOnce);
                   },
                   '|'});

  // A direction's transfers: collected, listed, the list sorted; its file
  // list follows the chain once the sorted list is in place. The two
  // directions turn the spinner the other way round.
  auto transferSteps = [&](Chain chain, Chain filesChain, Direction direction, const char* records,
                           const char* list, const char* sorted, char turn, char back) {
    steps.push_back(
        {chains.Add(chain, [&period, direction] { digest::CollectTransfers(direction, period); }, {records}), turn});
    steps.push_back(
        {chains.Add(chain, [records, list] { digest::WriteTransferList(records, list); }, {list}), '|'});
    AddSortSteps(steps, chains, sortsOver, listRemoval, chain, sorted, list, back, '|', turn, '|');
    chains.Follow(filesChain, chain);
    chains.Follow(kDetailedChain, chain);
  };
  transferSteps(kSentChain, kSentFilesChain, Direction::Sent, digest::kSentRecords, digest::kSentList,
                digest::kSentSorted, '\\', '/');
  transferSteps(kRcvdChain, kRcvdFilesChain, Direction::Rcvd, digest::kRcvdRecords, digest::kRcvdList,
                digest::kRcvdSorted, '/', '\\');

  auto listStep = [&chains](Chain chain, void (*make)(const std::string&, const std::string&), const char* list,
                            const char* output) {
    return chains.Add(chain, [make, list, output] { make(list, output); }, {output});
  };
  steps.push_back({listStep(kRcvdChain, reports::MailTotals, digest::kRcvdList, digest::kMailReceivedTotals), '\\'});
  steps.push_back({listStep(kSentChain, reports::MailTotals, digest::kSentList, digest::kMailSentTotals), '|'});
  steps.push_back({listStep(kRcvdFilesChain, reports::FileList, digest::kRcvdList, digest::kFilesReceivedList), '/'});
  steps.push_back({listStep(kSentFilesChain, reports::FileList, digest::kSentList, digest::kFilesSentList), '|'});

  // The call costs are sorted the same way, except that the file is not
  // deleted before the sorted copy is written over it.
  // The last step of the table that reads the log copy while the chains
  // run at once: the copy goes once they are through too.
  const std::function<void()> priceCalls =
      chains.Add(kCostChain, [&] { reports::PriceCalls(config, period); }, {digest::kCallCostFile});
  steps.push_back({[&chains, &removal, priceCalls] {
                     priceCalls();
                     if (chains.Running()) removal.Start([&chains] { chains.WaitUntilThrough(); });
                   },
                   '\\'});
  auto costSort = [&](std::function<void(const std::string&)> step, char spinner) {
    steps.push_back({SortStep(chains, kCostChain, digest::kCallCostSorted, std::move(step)), spinner});
  };
  costSort([&chains, sortsOver](const std::string& sorted) {
    SortSharingMemory(chains, *sortsOver, kCostChain, digest::kCallCostFile, sorted);
  }, '|');
  costSort([](const std::string& sorted) { digest::CopyWholeFile(sorted, digest::kCallCostFile); }, '/');
  costSort([](const std::string& sorted) { digest::RemoveFile(sorted); }, '|');

  steps.push_back({[&] {
                     if (config.hubList) costshare::AccumulateCosts(config, period);
                   },
                   '|'});
  steps.push_back({chains.Add(kCountChain, [&] { reports::CountCalls(period); },
                              {digest::kCallCountsFile, digest::kFailedCallsFile}),
                   '/'});
  // The detailed report reads nothing the summary writes: while the chains
  // run at once its file is written as soon as what it reads is there, and
  // taken at its place in the summary step.
  std::optional<reports::DetailedAhead> detailedAhead;
  if (PassesAtOnce()) {
    std::optional<std::string> name = reports::DetailedReportAheadName(config);
    if (auto ahead = name ? reports::DetailedReportAhead::Make(*name) : nullptr) {
      chains.Follow(kDetailedChain, kCountChain);
      std::function<void()> written = chains.Add(kDetailedChain, [&period, ahead] { ahead->Write(period); }, {});
      detailedAhead = reports::DetailedAhead{*name, [ahead, written] { ahead->Take(written); }};
    }
  }
  steps.push_back({[&config, &period, detailedAhead] {
                     Progress("Creating Report.....");
                     reports::WriteSummaryReport(config, period, detailedAhead ? &*detailedAhead : nullptr);
                   },
                   '|'});
  std::function<void()> collectRequests;
  if (config.requestReport) {
    std::vector<std::string> outputs = {digest::kRequestLog};
    if (config.filesBbs) outputs.emplace_back(digest::kRequestList);
    collectRequests =
        chains.Add(kRequestChain, [&] { reports::CollectRequests(config, period); }, std::move(outputs));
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
  PagesFreedAside freed;
  const auto& names = digest::CleanUpFileNames();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == digest::kLogCopy) {
      removal.Finish();
    } else {
      freed.Hold(names[i]);
      digest::RemoveFile(names[i]);
    }
    SpinnerStep(kCleanUpSpinner[i % std::size(kCleanUpSpinner)]);
  }
  freed.Release();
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
void SetCleanUpAsideForTesting(std::optional<bool> aside) { cleanUpAsideSetting = aside; }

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

  // The deletion of the copy may wait for the chains: it ends first.
  StepChains chains(kChains);
  CopyRemoval removal;
  for (const Step& step : StepsAfterCopy(config, period, removal, chains)) {
    step.operation();
    SpinnerStep(step.spinner);
  }
  Progress("Almost finished.....      ");
  CleanUpWorkFiles(removal);
  NormalEnding();
}

}  // namespace talverin::run
