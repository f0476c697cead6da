// A run takes effect once, whatever stops it. Every command of a small
// system with cost sharing, the long-distance log, download counters and
// the detailed report is run under strace, which kills the program on entry
// to the Nth call of one file-changing system call (or fails that call with
// ENOSPC or EIO), for every N until the command gets through without
// reaching it. After each interruption the command is run again undisturbed,
// and the end state must equal that of undisturbed runs: every file byte
// for byte (the run log aside), the posted messages included, nothing left
// behind and nothing counted, logged or posted twice.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/sweep_system.hpp"
#include "support/testkit.hpp"

extern char** environ;

namespace talverin {
namespace {

using namespace sweep;

std::string Binary() {
  const char* other = std::getenv("TALVERIN_SWEEP_BINARY");
  return other && *other ? other : TALVERIN_BINARY;
}

// The clock library that faketime preloads. It is preloaded here without
// the faketime wrapper, which shares the clock between processes through
// semaphores named by process number: killed runs leave those behind.
std::string ClockLibrary() {
  static const std::string path = [] {
    std::error_code ec;
    for (const auto& dir : fsys::directory_iterator("/usr/lib", ec)) {
      const fsys::path candidate = dir.path() / "faketime" / "libfaketime.so.1";
      if (fsys::exists(candidate, ec)) return candidate.string();
    }
    return std::string();
  }();
  return path;
}

// Runs argv with stdout and stderr going to `output` and the clock stopped
// at `when` (when given); returns the wait status.
int Spawn(const std::vector<std::string>& argv, const std::string& output, const std::string& when = "") {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  if (!when.empty()) {
    env.push_back("LD_PRELOAD=" + ClockLibrary());
    env.push_back("FAKETIME=" + when);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid;
  int status = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0) waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return status;
}


const std::vector<std::string> kSyscalls = {"openat", "write",  "pwrite64", "rename", "renameat2", "unlink",
                                            "unlinkat", "fsync", "ftruncate", "close", "linkat"};

// Runs that try to reach one point before it counts as never reached.
constexpr int kAttempts = 3;

struct Fault {
  const char* name;
  const char* inject;  // what strace does at the Nth call
  // strace stops the program only at the traced calls: much quicker, but
  // then it delivers no injected signal.
  bool seccomp;
};
const std::vector<Fault> kFaults = {
    {"kill", "signal=KILL", false}, {"ENOSPC", "error=ENOSPC", true}, {"EIO", "error=EIO", true}};

std::string Joined(const std::vector<std::string>& words, char between) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : std::string(1, between)) + w;
  return out;
}

// The Nth call of a system call (counted as strace counts them).
struct Point {
  std::string call;
  int n;
};

// The calls of an undisturbed run that change a file: opens for writing,
// writes, closes of what was written, and every rename, delete, sync,
// truncation and link. The calls in between (the loader's and the clock
// library's opens, reads, the screen's writes) change nothing; stopping
// there leaves the state of the change before. strace counts the calls of
// each thread apart, so they are numbered per thread; a number that two
// threads reach is one point, at which both are stopped.
std::vector<Point> ChangingCalls(const std::string& trace) {
  std::vector<Point> points;
  std::map<std::pair<std::string, std::string>, int> seen;  // (thread, call) -> calls so far
  std::set<std::pair<std::string, int>> taken;
  std::map<std::string, bool> writable;  // descriptor -> opened for writing
  std::set<std::string> opening;         // threads whose writing open is unfinished
  std::size_t start = 0;
  while (start < trace.size()) {
    std::size_t end = trace.find('\n', start);
    if (end == std::string::npos) end = trace.size();
    std::string line = trace.substr(start, end - start);
    start = end + 1;
    // "pid  call(arguments) = result"; the pid is padded with blanks. A call
    // that another thread's call interrupts is split: "pid  call(arguments
    // <unfinished ...>", later "pid  <... call resumed>) = result".
    if (line.find(" resumed>") != std::string::npos) {
      const std::size_t eq = line.rfind(" = ");
      if (eq != std::string::npos && opening.erase(line.substr(0, line.find(' '))) > 0) {
        writable[line.substr(eq + 3, line.find(' ', eq + 3) - eq - 3)] = true;
      }
      continue;
    }
    const std::size_t name = line.find_first_not_of(' ', line.find(' '));
    const std::size_t paren = line.find('(');
    if (name == std::string::npos || paren == std::string::npos || paren < name) continue;
    const std::string call = line.substr(name, paren - name);
    if (call.find_first_of(" +") != std::string::npos) continue;
    const int n = ++seen[{line.substr(0, line.find(' ')), call}];
    const std::size_t eq = line.rfind(" = ");
    const std::string result = eq == std::string::npos ? "" : line.substr(eq + 3, line.find(' ', eq + 3) - eq - 3);
    const std::string firstArg = line.substr(paren + 1, line.find_first_of(",)", paren) - paren - 1);
    bool changes = true;
    if (call == "openat") {
      // The loader's and the clock library's files are not the system's.
      const bool own = line.find("\"/") == std::string::npos;
      changes = own && (line.find("O_WRONLY") != std::string::npos || line.find("O_RDWR") != std::string::npos ||
                        line.find("O_CREAT") != std::string::npos);
      if (changes && line.find("<unfinished ...>") != std::string::npos) {
        opening.insert(line.substr(0, line.find(' ')));
      } else if (changes) {
        writable[result] = true;
      }
    } else if (call == "write" || call == "pwrite64" || call == "ftruncate" || call == "fsync") {
      changes = writable.count(firstArg) > 0 || call == "fsync";
    } else if (call == "close") {
      changes = writable.erase(firstArg) > 0;
    }
    if (changes && taken.insert({call, n}).second) points.push_back({call, n});
  }
  return points;
}

class CrashSweep : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {
 protected:
  void SetUp() override {
#ifdef TALVERIN_SANITIZED_BUILD
    GTEST_SKIP() << "the crash sweep runs in the plain build";
#endif
    if (ClockLibrary().empty()) GTEST_SKIP() << "faketime's clock library is not installed";
    if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here (ptrace not permitted); the in-process sweep covers it";
    root_ = fsys::current_path();
    output_ = (fsys::temp_directory_path() / ("talverin-sweep-" + std::to_string(getpid()) + ".out")).string();
    trace_ = output_ + ".trace";
  }
  void TearDown() override {
    std::error_code ec;
    fsys::remove(output_, ec);
    fsys::remove(trace_, ec);
  }

  std::vector<std::string> Command(const Operation& op, const std::vector<std::string>& strace = {}) const {
    std::vector<std::string> argv = strace;
    argv.push_back(Binary());
    argv.insert(argv.end(), op.args.begin(), op.args.end());
    return argv;
  }

  // Runs the command undisturbed; it must complete.
  void RunUndisturbed(const Operation& op) {
    const int status = Spawn(Command(op), output_, op.when);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << op.name << ": " << ReadFile(output_);
  }

  Outcomes States(std::size_t index) {
    Outcomes o;
    Snapshot s = FirstState();
    for (std::size_t i = 0; i <= index; ++i) {
      const Operation& op = Operations()[i];
      for (const auto& [file, contents] : op.before) s[file] = contents;
      if (i == index) o.start = s;
      Restore(root_, s);
      RunUndisturbed(op);
      s = Take(root_);
    }
    o.once = s;
    const int status = Spawn(Command(Operations()[index]), output_, Operations()[index].when);
    o.twiceCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.twice = Take(root_);
    return o;
  }

  std::vector<Point> Points(const Operation& op, const Snapshot& start) {
    Restore(root_, start);
    Spawn(Command(op, {"strace", "-f", "-o", trace_, "-e", "trace=" + Joined(kSyscalls, ',')}), output_, op.when);
    std::vector<Point> points = ChangingCalls(ReadFile(trace_));
    EXPECT_FALSE(points.empty()) << ReadFile(output_);
    return points;
  }

  testkit::TempDir dir_;
  fsys::path root_;
  std::string output_, trace_;
};

TEST_P(CrashSweep, TheRerunEndsAsUndisturbedRunsDo) {
  const auto [opIndex, faultIndex] = GetParam();
  const Operation& op = Operations()[opIndex];
  const Fault& fault = kFaults[faultIndex];
  const Outcomes outcomes = States(opIndex);
  ASSERT_FALSE(HasFailure());

  const auto began = std::chrono::steady_clock::now();
  int trials = 0, survived = 0, unreached = 0;
  std::map<std::string, std::pair<int, int>> perCall;  // call -> trials, survived
  std::vector<std::string> failures;
  for (const Point& p : Points(op, outcomes.start)) {
    std::vector<std::string> strace = {"strace", "-f", "-o", trace_, "-e", "trace=" + p.call, "-e",
                                       "inject=" + p.call + ":" + fault.inject + ":when=" + std::to_string(p.n)};
    if (fault.seccomp) strace.insert(strace.begin() + 2, "--seccomp-bpf");
    // The threads of a run share out some of its calls as they get to run,
    // so on a busy machine a thread may make its Nth call in one run and
    // not in the next: a point that is not reached is tried again, and a
    // run that never reached it must have ended as an undisturbed run does.
    bool reached = false;
    int injected = 0;
    for (int attempt = 0; attempt < kAttempts && !reached; ++attempt) {
      Restore(root_, outcomes.start);
      injected = Spawn(Command(op, strace), output_, op.when);
      const std::string trace = ReadFile(trace_);
      reached = trace.find("(INJECTED)") != std::string::npos || trace.find("killed by SIGKILL") != std::string::npos;
    }
    if (!reached) {
      ++unreached;
      const int code = WIFEXITED(injected) ? WEXITSTATUS(injected) : -1;
      if (const Snapshot got = Take(root_); code != 0 || got != outcomes.once) {
        ADD_FAILURE() << p.call << " #" << p.n << " was never reached, and the run ended otherwise than an "
                      << "undisturbed one: " << outcomes.Why(code, got);
      }
      continue;
    }
    ++trials;
    ++perCall[p.call].first;
    const int status = Spawn(Command(op), output_, op.when);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::string problem;
    if (const Snapshot got = Take(root_); !outcomes.Accepts(code, got)) {
      problem = outcomes.Why(code, got) + " " + ReadFile(output_);
    }
    if (problem.empty()) {
      ++survived;
      ++perCall[p.call].second;
      continue;
    }
    if (failures.size() < 10) failures.push_back(p.call + " #" + std::to_string(p.n) + ": " + problem);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  for (const auto& [call, counts] : perCall) {
    std::printf("sweep %-12s %-7s %-10s trials %4d survived %4d\n", op.name, fault.name, call.c_str(), counts.first,
                counts.second);
  }
  std::printf("sweep %-12s %-7s %-10s trials %4d survived %4d unreached %d (%.1f s)\n", op.name, fault.name, "all",
              trials, survived, unreached, seconds);
  EXPECT_GT(trials, 0);
  EXPECT_EQ(survived, trials) << Listed(failures);
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, CrashSweep, EveryCommandAndFault(kFaults.size()),
                         [](const auto& test) { return CaseName(test.param, kFaults[std::get<1>(test.param)].name); });

}  // namespace
}  // namespace talverin
