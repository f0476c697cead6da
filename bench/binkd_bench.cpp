// Times the reading of a generated binkd log into the log copy against `cp`
// of the same file, and reports the peak memory. Each round times cp and
// then the conversion (each the best of R tries); the medians of the rounds
// are printed last.
//
//   binkd_bench [--mb N] [--seed S] [--dir D] [--rounds N] [--repeat R] [--keep 1]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "binkd_log_generator.hpp"
#include "common/fs.hpp"
#include "run_cp.hpp"
#include "common/run_config.hpp"
#include "digest/mailer_log.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using talverin::bench::RunCp;

// The fastest of the tries is the one least slowed by other work on the machine. The start value
// of 1e30 is larger than a real timing, so the first try replaces it.
template <typename F>
double Best(int repeat, F f) {
  double best = 1e30;
  for (int i = 0; i < repeat; ++i) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

// The vector comes by value, so sorting it leaves the caller's rounds in order. With an even count
// the middle two are averaged: 1, 2, 4, 8 gives 3. It needs at least one value, which main ensures
// by running at least one round.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mb = 200;
  std::uint32_t seed = 1;
  int repeat = 1, rounds = 3;
  std::string dir = ".";
  bool keep = false;
  // Options are read as name and value pairs, so --keep needs a value too, and a last word without
  // a partner is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--mb")) mb = std::strtoull(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--seed")) seed = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--repeat")) repeat = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
    if (!std::strcmp(argv[i], "--keep")) keep = true;
  }
  const std::string log = dir + "/binkd-bench.log", copy = dir + "/TALVE.$$$", cpCopy = dir + "/cp-copy";
  // The shift turns MiB into bytes: 200 becomes 209,715,200.
  auto g = talverin::bench::GenerateBinkdLog(log, mb << 20, seed);
  std::printf("binkd log: %llu bytes, %llu lines, %llu sessions, %llu transfers\n",
              static_cast<unsigned long long>(g.bytes), static_cast<unsigned long long>(g.lines),
              static_cast<unsigned long long>(g.sessions), static_cast<unsigned long long>(g.transfers));
  talverin::RunConfig config;
  std::vector<double> cps, converts, ratios;
  for (int round = 1; round <= rounds; ++round) {
    cps.push_back(Best(repeat, [&] { RunCp(log, cpCopy); }));
    converts.push_back(Best(repeat, [&] { talverin::digest::CopyMailerLog(config, log, copy); }));
    // The ratio is taken within a round, where both figures met similar conditions. The median of
    // these ratios need not equal the ratio of the two medians.
    ratios.push_back(converts.back() / cps.back());
    std::printf("round %d: cp %.3f s, binkd log into the copy %.3f s = %.2f x cp\n", round, cps.back(),
                converts.back(), ratios.back());
  }
  // The peak covers this process since its start, the generator included.
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // The size of the copy is read here, so this must come before the removal below.
  std::printf("median: cp %.3f s, binkd log into the copy %.3f s, %.2f x cp; copy %llu bytes, peak RSS %ld KiB\n",
              Median(cps), Median(converts), Median(ratios),
              static_cast<unsigned long long>(std::filesystem::file_size(copy)), u.ru_maxrss);
  if (keep) return 0;
  std::filesystem::remove(log);
  std::filesystem::remove(copy);
  std::filesystem::remove(cpCopy);
  return 0;
}
