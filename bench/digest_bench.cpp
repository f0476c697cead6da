// Times the log-digestion steps of a run on a generated mailer log against
// `cp` of the same file, and reports the peak memory.
//
//   digest_bench [--mb N] [--seed S] [--dir D] [--repeat R] [--keep]
//
// Two runs are measured: a first run (no last-run file: the whole copy is
// the period) and a later run whose last-run record puts the period start at
// 95% of the log, so that the first SeekPeriodStart reads almost all of it.
// Each figure is the best of R repetitions (default 3); the generated files
// are removed at the end unless --keep is given.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/datetime.hpp"
#include "common/fs.hpp"
#include "common/replacement.hpp"
#include "run_cp.hpp"
#include "common/run_config.hpp"
#include "digest/log_window.hpp"
#include "digest/transfers.hpp"
#include "digest/work_files.hpp"
#include "log_generator.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using talverin::bench::RunCp;
namespace d = talverin::digest;

double Seconds(const std::function<void()>& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Needs a repeat of at least 1, which the option parsing ensures; with none the start value would
// come back as the time.
double Best(int repeat, const std::function<void()>& f) {
  double best = 1e30;
  for (int i = 0; i < repeat; ++i) best = std::min(best, Seconds(f));
  return best;
}

// This is a high-water mark that never falls, so a later reading includes what earlier steps used.
// That is why main reads it once after generating and again at the end.
long PeakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Holds the best time of each step in seconds. Window adds up the steps that settle the period and
// find its start in the log; Transfers adds up the collecting and list-writing passes for both
// directions.
struct Steps {
  double startDate = 0, startTime = 0, lastDate = 0, lastTime = 0, load = 0, seek = 0;
  double sent = 0, sentList = 0, rcvd = 0, rcvdList = 0;
  double Window() const { return startDate + startTime + lastDate + lastTime + load + seek; }
  double Transfers() const { return sent + sentList + rcvd + rcvdList; }
};

// Runs the steps in sequence on one LogPeriod, which carries what a step found on to the next
// ones. The copy of the log must already exist, and whether a last-run file is there decides which
// kind of run is measured.
Steps Digest(const talverin::RunConfig& config, int repeat) {
  Steps s;
  d::LogPeriod period;
  // The field is emptied before each try, so that a repeat starts from the same state as the first
  // one and not from its result.
  s.startDate = Best(repeat, [&] { period.periodStartDate.clear(); d::FindPeriodStartDate(config, period); });
  s.startTime = Best(repeat, [&] { period.periodStartTime.clear(); d::FindPeriodStartTime(config, period); });
  s.lastDate = Best(repeat, [&] { d::FindLastEntryDate(config, period); });
  s.lastTime = Best(repeat, [&] { d::FindLastEntryTime(config, period); });
  s.load = Best(repeat, [&] { d::LoadPeriod(config, period); });
  // The first pass of a run finds the period start; later passes reuse it.
  s.seek = Best(repeat, [&] {
    // An offset of -1 marks the start as not yet found. Without this reset, tries after the first
    // would reuse the found offset and the best time would leave out the search. The offset found
    // by the last try stays set for the transfer passes.
    period.startOffset = -1;
    talverin::LineReader reader(d::kLogCopy);
    d::SeekPeriodStart(reader, period);
  });
  s.sent = Best(repeat, [&] { d::CollectTransfers(d::Direction::Sent, period); });
  s.sentList = Best(repeat, [&] { d::WriteTransferList(d::kSentRecords, d::kSentList); });
  s.rcvd = Best(repeat, [&] { d::CollectTransfers(d::Direction::Rcvd, period); });
  s.rcvdList = Best(repeat, [&] { d::WriteTransferList(d::kRcvdRecords, d::kRcvdList); });
  std::printf("  period %s %s .. %s %s, start offset %lld\n", period.periodStartDate.c_str(),
              period.periodStartTime.c_str(), period.lastEntryDate.c_str(), period.lastEntryTime.c_str(),
              static_cast<long long>(period.startOffset));
  return s;
}

// The ratios divide by the time of cp for the whole log, also for the later run, so both runs are
// judged on the same scale.
void Print(const char* title, const Steps& s, double cp) {
  std::printf("%s\n", title);
  std::printf("  FindPeriodStartDate %8.3f s\n", s.startDate);
  std::printf("  FindPeriodStartTime %8.3f s\n", s.startTime);
  std::printf("  FindLastEntryDate   %8.3f s\n", s.lastDate);
  std::printf("  FindLastEntryTime   %8.3f s\n", s.lastTime);
  std::printf("  LoadPeriod          %8.3f s\n", s.load);
  std::printf("  first SeekPeriodStart %6.3f s\n", s.seek);
  std::printf("  log window total    %8.3f s  = %.2f x cp\n", s.Window(), s.Window() / cp);
  std::printf("  CollectTransfers Sent %6.3f s, WriteTransferList %6.3f s\n", s.sent, s.sentList);
  std::printf("  CollectTransfers Rcvd %6.3f s, WriteTransferList %6.3f s\n", s.rcvd, s.rcvdList);
  std::printf("  transfer passes     %8.3f s  = %.2f x cp\n", s.Transfers(), s.Transfers() / cp);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mb = 200;
  std::uint32_t seed = 1;
  int repeat = 3;
  bool keep = false;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--mb" && i + 1 < argc) {
      mb = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--seed" && i + 1 < argc) {
      seed = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--keep") {
      keep = true;
    } else {
      // An option that lacks its value lands here as well: with --mb as the last word the test for
      // a following argument fails, and no other branch takes it.
      std::fprintf(stderr, "usage: %s [--mb N] [--seed S] [--dir D] [--repeat R] [--keep]\n", argv[0]);
      return 10;
    }
  }
  if (dir.empty()) {
    // mkdtemp writes the final name over the X's, so the template must be a writable array.
    char tmpl[] = "/tmp/talverin-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    dir = tmpl;
  }
  std::filesystem::create_directories(dir);
  // From here on the log, the mark and the work files are named relative to this directory.
  std::filesystem::current_path(dir);

  // With --keep the log stays in --dir and a later run with the same --dir
  // uses it again (profiling without the generator).
  talverin::bench::GeneratedLog gen;
  // The mark file holds the offset and stamp of the marked entry, which cannot be had from the log
  // without generating it again.
  if (std::FILE* mark = std::fopen("MAILER.MARK", "r")) {
    char stamp[64] = {};
    unsigned long long offset = 0;
    // The stamp contains blanks, so it is read up to the line end and not as a word. The width of
    // 63 leaves room for the closing zero in 64 bytes. Both fields must be read, or the log is
    // generated afresh.
    if (std::fscanf(mark, "%llu %63[^\n]", &offset, stamp) == 2) {
      gen.markOffset = offset;
      gen.markStamp = stamp;
      // Of the counts just the size is recovered; lines, connections and transfers print as 0 for
      // a reused log, and --mb and --seed do not change it.
      gen.bytes = std::filesystem::file_size("MAILER.LOG");
    }
    std::fclose(mark);
  }
  if (gen.markStamp.empty()) {
    gen = talverin::bench::GenerateLog("MAILER.LOG", mb << 20, seed);
    // The mark is written after the log is complete, so a generation that breaks off does not
    // write one.
    if (std::FILE* mark = std::fopen("MAILER.MARK", "w")) {
      std::fprintf(mark, "%llu %s\n", static_cast<unsigned long long>(gen.markOffset), gen.markStamp.c_str());
      std::fclose(mark);
    }
  }
  std::printf("log: %llu bytes, %llu lines, %llu connections, %llu transfers (seed %u) in %s\n",
              static_cast<unsigned long long>(gen.bytes), static_cast<unsigned long long>(gen.lines),
              static_cast<unsigned long long>(gen.connections), static_cast<unsigned long long>(gen.transfers),
              seed, dir.c_str());
  long rssAfterGenerate = PeakRssKb();

  double cp = Best(repeat, [] { RunCp("MAILER.LOG", "CP-COPY.LOG"); });
  std::remove("CP-COPY.LOG");
  // Besides being timed, this leaves the copy that both Digest calls read, so it has to come
  // before them.
  double copy = Best(repeat, [] { d::CopyWholeFile("MAILER.LOG", d::kLogCopy); });
  std::printf("cp                    %8.3f s\n", cp);
  std::printf("CopyWholeFile (step 1) %7.3f s  = %.2f x cp\n", copy, copy / cp);

  talverin::RunConfig config;
  config.configFile = "TALVERIN.CFG";
  // A last-run file left by an earlier run with --keep would turn the first run into a later one.
  std::remove(d::LastRunFileName(config).c_str());
  Steps first = Digest(config, repeat);
  Print("first run (no last-run file):", first, cp);

  d::LastRunRecord record;
  record.lastRun = talverin::PackStampText(gen.markStamp);
  record.accumulatedSince = record.lastRun;
  talverin::Bytes bytes = d::EncodeLastRunRecord(record);
  // The record must be written between the two Digest calls, since its presence is what sets the
  // second run apart.
  talverin::ReplaceFileAtomically(d::LastRunFileName(config), talverin::as_view(bytes));
  std::printf("later run: last run %s (entry at byte %llu)\n", gen.markStamp.c_str(),
              static_cast<unsigned long long>(gen.markOffset));
  Steps later = Digest(config, repeat);
  Print("later run (period starts at 95%):", later, cp);

  std::printf("peak RSS: %ld KiB after generating, %ld KiB in all\n", rssAfterGenerate, PeakRssKb());
  if (!keep) {
    // The process leaves the directory before deleting it with everything in it.
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
  }
  return 0;
}
