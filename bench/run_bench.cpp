// Times whole runs of the real program on a generated mailer log against
// `cp` of the same log in the same round, and records each run's peak memory
// with /usr/bin/time (Debian package `time`).
//
//   run_bench [--mb N] [--seed S] [--dir D] [--rounds R] [--keep] [--binary PATH] [--area F|J|S|H|E]
//
// A round is: cp of the log; a first run (no last-run record: the whole log
// is the period); a daily run whose last-run record puts the period start at
// 99 % of the log. Both runs have DETAILED and REQUESTREPORT on and post into
// an empty netmail area made before each run: a Fido directory, or with
// --area a JAM, Squish, Hudson or Ezycom base. The medians of R rounds
// (default 3) are printed.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/datetime.hpp"
#include "common/fs.hpp"
#include "common/replacement.hpp"
#include "common/run_config.hpp"
#include "digest/log_window.hpp"
#include "log_generator.hpp"
#include "msgbase/jam_area.hpp"
#include "msgbase/squish_area.hpp"

#ifndef TALVERIN_BINARY
#define TALVERIN_BINARY "talverin"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs argv, waits, and returns the wall-clock seconds; exits on failure
// unless `status` takes the exit status.
double Timed(const std::vector<std::string>& argv, int* status = nullptr) {
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (!std::freopen("/dev/null", "w", stdout)) _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  const int code = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128;
  if (status != nullptr) {
    *status = code;
  } else if (code != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), wstatus);
    std::exit(1);
  }
  return s;
}

struct Run {
  double seconds = 0;
  long rssKb = 0;
  int exitCode = 0;
};

// A run that ends with an error (a report too big for a Hudson message
// ends with 4) is timed all the same; its exit code is printed.
Run TimedProgram(const std::string& binary) {
  Run r;
  r.seconds = Timed({"/usr/bin/time", "-f", "%M", "-o", "RSS.TXT", binary}, &r.exitCode);
  if (std::FILE* f = std::fopen("RSS.TXT", "r")) {
    // /usr/bin/time puts "Command exited with non-zero status N" first.
    char line[128];
    r.rssKb = -1;
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "%ld", &r.rssKb) == 1) break;
    }
    std::fclose(f);
  }
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The MSGDIR of each --area letter.
std::string AreaId(char kind) {
  switch (kind) {
    case 'J': return "Jnetmail/net";
    case 'S': return "Snetmail";
    case 'H': return "H001netmail";
    case 'E': return "E0001netmail";
    default: return "Fnetmail";
  }
}

void ClearRunFiles(char kind) {
  fs::remove_all("netmail");
  fs::create_directory("netmail");
  for (const char* f : {"netmail.sqd", "netmail.sqi", "netmail.sql"}) fs::remove(f);
  for (const char* f : {"TALVERIN.LR", "TALVERIN.LOG", "daily.rpt", "daily.dtl", "FRR.LOG"})
    fs::remove(f);
  // The formats whose Open makes no base of its own get an empty one.
  if (kind == 'J') {
    talverin::msgbase::JamArea area;
    area.SetPath("netmail/net");
    if (area.Create(0, 0) != 0) std::exit(1);
  } else if (kind == 'S') {
    talverin::msgbase::SquishArea area;
    area.SetPath("netmail");
    if (area.Create(0, 0) != 0) std::exit(1);
  } else if (kind == 'E') {
    fs::create_directory("netmail/AREA1");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mb = 200;
  std::uint32_t seed = 1;
  int rounds = 3;
  bool keep = false;
  char kind = 'F';
  std::string dir, binary = TALVERIN_BINARY;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--mb" && i + 1 < argc) {
      mb = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--seed" && i + 1 < argc) {
      seed = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--binary" && i + 1 < argc) {
      binary = fs::absolute(argv[++i]).string();
    } else if (a == "--area" && i + 1 < argc && std::string_view("FJSHE").find(argv[i + 1][0]) != std::string_view::npos) {
      kind = argv[++i][0];
    } else if (a == "--keep") {
      keep = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--mb N] [--seed S] [--dir D] [--rounds R] [--keep] [--binary PATH] "
                   "[--area F|J|S|H|E]\n",
                   argv[0]);
      return 10;
    }
  }
  if (dir.empty()) {
    char tmpl[] = "/tmp/talverin-run-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    dir = tmpl;
  }
  fs::create_directories(dir);
  fs::current_path(dir);

  const auto gen = talverin::bench::GenerateLog("MAILER.LOG", mb << 20, seed, 0.99);
  std::printf("log: %.0f MB, %llu lines, %llu connections, %llu transfers (seed %u)\n",
              static_cast<double>(gen.bytes) / (1 << 20), static_cast<unsigned long long>(gen.lines),
              static_cast<unsigned long long>(gen.connections),
              static_cast<unsigned long long>(gen.transfers), seed);
  std::FILE* cfg = std::fopen("TALVERIN.CFG", "wb");
  std::fputs(("NAME Bench Sysop\r\nBBS Bench Board\r\nNODEADDR 1:234/5\r\nMSGDIR " + AreaId(kind) +
              "\r\nLOG MAILER.LOG\r\nREPORTNAME daily.rpt\r\nDETAILED Y\r\nREQUESTREPORT Y\r\n"
              "COSTFILE cost.tbl\r\n")
                 .c_str(),
             cfg);
  std::fclose(cfg);
  std::FILE* cost = std::fopen("cost.tbl", "wb");
  std::fputs("DIAL PREFIX 713\r\nCOST LOCAL 5\r\n1-800 25\r\n1- 15\r\n", cost);
  std::fclose(cost);

  talverin::RunConfig config;
  config.configFile = "TALVERIN.CFG";
  talverin::digest::LastRunRecord daily;
  daily.lastRun = talverin::PackStampText(gen.markStamp);
  daily.accumulatedSince = daily.lastRun;
  const talverin::Bytes record = talverin::digest::EncodeLastRunRecord(daily);

  std::vector<double> cps, firsts, dailies;
  long firstRss = 0, dailyRss = 0;
  for (int round = 0; round < rounds; ++round) {
    std::fflush(stdout);
    cps.push_back(Timed({"cp", "MAILER.LOG", "CP-COPY.LOG"}));
    fs::remove("CP-COPY.LOG");
    ClearRunFiles(kind);
    const Run first = TimedProgram(binary);
    firsts.push_back(first.seconds);
    firstRss = std::max(firstRss, first.rssKb);
    ClearRunFiles(kind);
    talverin::ReplaceFileAtomically(talverin::digest::LastRunFileName(config), talverin::as_view(record));
    const Run day = TimedProgram(binary);
    dailies.push_back(day.seconds);
    dailyRss = std::max(dailyRss, day.rssKb);
    std::printf("round %d: cp %.3f s, first run %.3f s (%ld KiB, exit %d), daily run %.3f s (%ld KiB, exit %d)\n",
                round + 1, cps.back(), first.seconds, first.rssKb, first.exitCode, day.seconds, day.rssKb,
                day.exitCode);
  }
  const double cp = Median(cps);
  std::printf("median of %d: cp %.3f s | daily run %.3f s = %.2f x cp | first run %.3f s = %.2f x cp | "
              "peak RSS first %.1f MB, daily %.1f MB\n",
              rounds, cp, Median(dailies), Median(dailies) / cp, Median(firsts), Median(firsts) / cp,
              firstRss / 1024.0, dailyRss / 1024.0);
  // With --keep, DAILY.LR is the daily run's record, for profiling by hand:
  // cp DAILY.LR TALVERIN.LR && perf record talverin
  if (keep) talverin::ReplaceFileAtomically("DAILY.LR", talverin::as_view(record));
  if (!keep) {
    fs::current_path("/");
    fs::remove_all(dir);
  }
  return 0;
}
