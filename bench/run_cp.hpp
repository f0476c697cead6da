// The measure that the benchmarks compare with: `cp` of the same file.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace talverin::bench {

inline void RunCp(const std::string& from, const std::string& to) {
  pid_t pid = fork();
  if (pid == 0) {
    execlp("cp", "cp", from.c_str(), to.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "cp failed\n");
    std::exit(1);
  }
}

}  // namespace talverin::bench
