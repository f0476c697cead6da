#include "common/file_holder.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/fs.hpp"

namespace talverin {

namespace {

void CloseBoth(const int (&pipe)[2]) {
  ::close(pipe[0]);
  ::close(pipe[1]);
}

// The helper, in a child of a program that may run threads: system calls
// only. It keeps the file as its standard input, waits on its standard
// output until the program lets go, and ends; whatever else it inherited it
// closes first, and says so by closing its end of `ready`.
[[noreturn]] void Helper(int file, int release, int ready) {
  // Above the standard three first, so that none is put over another.
  file = ::fcntl(file, F_DUPFD, 10);
  release = ::fcntl(release, F_DUPFD, 10);
  ready = ::fcntl(ready, F_DUPFD, 10);
  if (file < 0 || release < 0 || ready < 0 || ::dup2(file, 0) < 0 || ::dup2(release, 1) < 0 ||
      ::dup2(ready, 2) < 0 || ::syscall(SYS_close_range, 3U, ~0U, 0) != 0) {
    ::_exit(0);
  }
  ::close(2);
  char byte;
  ssize_t got;
  do got = ::read(1, &byte, 1);
  while (got > 0 || (got < 0 && errno == EINTR));
  ::_exit(0);
}

}  // namespace

bool FileHolder::Hold(const std::string& path) {
  Release();
  const int file = PosixFs().Open(path, O_RDONLY, 0);
  if (file < 0) return false;
  int ready[2], release[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    PosixFs().Close(file);
    return false;
  }
  if (::pipe2(release, O_CLOEXEC) != 0) {
    CloseBoth(ready);
    PosixFs().Close(file);
    return false;
  }
  // The helper is a grandchild, which nobody waits for: the child between
  // ends at once.
  const pid_t child = ::fork();
  if (child == 0) {
    if (::fork() == 0) Helper(file, release[0], ready[1]);
    ::_exit(0);
  }
  PosixFs().Close(file);
  ::close(ready[1]);
  ::close(release[0]);
  if (child < 0) {
    ::close(ready[0]);
    ::close(release[1]);
    return false;
  }
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  // The end of `ready`: the helper holds the file and nothing of the
  // program's (or is gone, holding nothing). A helper that is not let run
  // holds up the run a second at most.
  struct pollfd end = {ready[0], POLLIN, 0};
  while (::poll(&end, 1, 1000) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
  release_ = release[1];
  return true;
}

void FileHolder::Release() {
  if (release_ < 0) return;
  ::close(release_);
  release_ = -1;
}

}  // namespace talverin
