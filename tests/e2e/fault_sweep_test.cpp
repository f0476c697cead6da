// The crash sweep in-process, where strace cannot run and where it is
// quicker: the program runs in a child process through a file layer that
// ends it at its Nth file-changing call (as a kill does: no clean-up, no
// destructors) or fails that call with ENOSPC or EIO, for every N until the
// command gets through without reaching it. The command is then rerun
// undisturbed, and the end state must be that of undisturbed runs.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/fs.hpp"
#include "common/screen.hpp"
#include "e2e/sweep_system.hpp"
#include "run/main_run.hpp"

namespace talverin {
namespace {

using namespace sweep;

constexpr int kKilled = 137;
constexpr int kReached = 200;
constexpr int kNotReached = 201;

// Passes every call to the POSIX layer and counts the ones that change a
// file: opens for writing, writes, truncations, syncs, closes of what was
// opened for writing, deletions, renames and new unique files.
class StoppingFileSystem : public FileSystem {
 public:
  enum class Mode { kKill, kFail };
  StoppingFileSystem(Mode mode, int at, int err) : mode_(mode), at_(at), err_(err) {}

  int Open(const std::string& path, int flags, int mode) override {
    if ((flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) == 0) return posix_.Open(path, flags, mode);
    if (Stop()) return -err_;
    return Writable(posix_.Open(path, flags, mode));
  }
  int Close(int fd) override {
    if (writable_.erase(fd) == 0 || !Stop()) return posix_.Close(fd);
    // The descriptor is gone even when close reports an error.
    posix_.Close(fd);
    return -err_;
  }
  ssize_t Read(int fd, void* buf, std::size_t n) override { return posix_.Read(fd, buf, n); }
  ssize_t ReadAt(int fd, void* buf, std::size_t n, std::int64_t offset) override {
    return posix_.ReadAt(fd, buf, n, offset);
  }
  ssize_t Write(int fd, const void* buf, std::size_t n) override {
    return Stop() ? -err_ : posix_.Write(fd, buf, n);
  }
  ssize_t WriteAt(int fd, const void* buf, std::size_t n, std::int64_t offset) override {
    return Stop() ? -err_ : posix_.WriteAt(fd, buf, n, offset);
  }
  std::int64_t Seek(int fd, std::int64_t offset, int whence) override { return posix_.Seek(fd, offset, whence); }
  std::int64_t Size(int fd) override { return posix_.Size(fd); }
  int Truncate(int fd, std::int64_t size) override { return Stop() ? -err_ : posix_.Truncate(fd, size); }
  int Sync(int fd) override { return Stop() ? -err_ : posix_.Sync(fd); }
  int Lock(int fd, std::int64_t start, std::int64_t len, bool exclusive) override {
    return posix_.Lock(fd, start, len, exclusive);
  }
  int Unlock(int fd, std::int64_t start, std::int64_t len) override { return posix_.Unlock(fd, start, len); }
  int Stat(const std::string& path, FileStat& out) override { return posix_.Stat(path, out); }
  int Remove(const std::string& path) override { return Stop() ? -err_ : posix_.Remove(path); }
  int RenameOver(const std::string& from, const std::string& to) override {
    return Stop() ? -err_ : posix_.RenameOver(from, to);
  }
  int RenameNoReplace(const std::string& from, const std::string& to) override {
    return Stop() ? -err_ : posix_.RenameNoReplace(from, to);
  }
  int ListDir(const std::string& dir, std::vector<std::string>& names) override { return posix_.ListDir(dir, names); }
  int MakeUnique(std::string& pathTemplate) override {
    return Stop() ? -err_ : Writable(posix_.MakeUnique(pathTemplate));
  }
  int SyncDir(const std::string& dir) override { return Stop() ? -err_ : posix_.SyncDir(dir); }
  ssize_t CopyRange(int inFd, int outFd, std::size_t n) override {
    return Stop() ? -err_ : posix_.CopyRange(inFd, outFd, n);
  }
  int OpenUnnamed(const std::string& dir, int mode) override {
    return Stop() ? -err_ : Writable(posix_.OpenUnnamed(dir, mode));
  }
  int LinkUnnamed(int fd, const std::string& path) override { return Stop() ? -err_ : posix_.LinkUnnamed(fd, path); }
  int Lstat(const std::string& path, FileStat& out) override { return posix_.Lstat(path, out); }
  int ReadLink(const std::string& path, std::string& target) override { return posix_.ReadLink(path, target); }
  int SetOwner(int fd, std::uint32_t uid, std::uint32_t gid) override { return posix_.SetOwner(fd, uid, gid); }
  int SetMode(int fd, std::uint32_t mode) override { return posix_.SetMode(fd, mode); }

  bool reached() const { return reached_; }

 private:
  bool Stop() {
    if (++seen_ != at_) return false;
    reached_ = true;
    if (mode_ == Mode::kKill) _exit(kKilled);
    return true;
  }
  int Writable(int fd) {
    if (fd >= 0) writable_.insert(fd);
    return fd;
  }

  FileSystem& posix_ = PosixFs();
  Mode mode_;
  int at_;
  int err_;
  int seen_ = 0;
  bool reached_ = false;
  std::set<int> writable_;
};

LocalTime TimeOf(const std::string& when) {
  int y, mo, d, h, mi, s;
  std::sscanf(when.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
  return MakeTime(y, mo, d, h, mi, s);
}

// Runs the command in a child process with the clock stopped at its time,
// the screen in memory and, when given, the stopping file layer; returns
// the child's exit code.
int RunInChild(const Operation& op, StoppingFileSystem* fs) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    FixedClock clock(TimeOf(op.when));
    SetClock(&clock);
    MemoryScreen screen;
    SetScreen(&screen);
    if (fs) SetFs(fs);
    std::FILE* errors = std::fopen("/dev/null", "w");
    const int code = run::RunSummary(op.args, errors);
    if (fs) _exit(fs->reached() ? kReached : kNotReached);
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Fault {
  const char* name;
  StoppingFileSystem::Mode mode;
  int err;
};
const std::vector<Fault> kFaults = {{"kill", StoppingFileSystem::Mode::kKill, 0},
                                    {"ENOSPC", StoppingFileSystem::Mode::kFail, ENOSPC},
                                    {"EIO", StoppingFileSystem::Mode::kFail, EIO}};

class FaultSweep : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {
 protected:
  void SetUp() override {
    // The plain build sweeps under strace when it can; the sanitizers watch
    // this sweep's failure paths.
#ifndef TALVERIN_SANITIZED_BUILD
    if (StraceWorks()) GTEST_SKIP() << "the strace sweep covers this here";
#endif
  }

  Outcomes States(std::size_t index) {
    Outcomes o;
    Snapshot s = FirstState();
    const fsys::path root = fsys::current_path();
    for (std::size_t i = 0; i <= index; ++i) {
      const Operation& op = Operations()[i];
      for (const auto& [file, contents] : op.before) s[file] = contents;
      if (i == index) o.start = s;
      Restore(root, s);
      EXPECT_EQ(RunInChild(op, nullptr), 0) << op.name;
      s = Take(root);
    }
    o.once = s;
    o.twiceCode = RunInChild(Operations()[index], nullptr);
    o.twice = Take(root);
    return o;
  }

  testkit::TempDir dir_;
};

TEST_P(FaultSweep, TheRerunEndsAsUndisturbedRunsDo) {
  const auto [opIndex, faultIndex] = GetParam();
  const Operation& op = Operations()[opIndex];
  const Fault& fault = kFaults[faultIndex];
  const Outcomes outcomes = States(opIndex);
  ASSERT_FALSE(HasFailure());
  const fsys::path root = fsys::current_path();

  int trials = 0, survived = 0;
  std::vector<std::string> failures;
  for (int n = 1;; ++n) {
    Restore(root, outcomes.start);
    StoppingFileSystem fs(fault.mode, n, fault.err);
    const int code = RunInChild(op, &fs);
    if (code == kNotReached) break;
    ASSERT_TRUE(code == kKilled || code == kReached) << "call " << n << ": exit " << code;
    ++trials;
    std::string problem;
    const int rerun = RunInChild(op, nullptr);
    if (const Snapshot got = Take(root); !outcomes.Accepts(rerun, got)) problem = outcomes.Why(rerun, got);
    if (problem.empty()) {
      ++survived;
      continue;
    }
    if (failures.size() < 10) failures.push_back("call " + std::to_string(n) + ": " + problem);
  }
  std::printf("fault sweep %-12s %-7s trials %4d survived %4d\n", op.name, fault.name, trials, survived);
  EXPECT_GT(trials, 0);
  EXPECT_EQ(survived, trials) << Listed(failures);
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, FaultSweep, EveryCommandAndFault(kFaults.size()),
                         [](const auto& test) { return CaseName(test.param, kFaults[std::get<1>(test.param)].name); });

}  // namespace
}  // namespace talverin
