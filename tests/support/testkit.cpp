/*
 * Gives tests a scratch directory, file helpers, golden comparison and ways to run the built
 * program through the shell. Much of it works relative to the current directory, which is state of
 * the whole process: TempDir switches it, and the sample systems are copied into it. A program
 * test typically creates a TempDir, copies a sample system, then runs the program, with a stopped
 * clock if a time is given. The single-program runner builds one command line and leaves running
 * it and collecting the result to RunShell.
 */
#include "support/testkit.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace talverin::testkit {

namespace fsys = std::filesystem;

TempDir::TempDir() {
  oldCwd_ = fsys::current_path().string();
  std::string templ = (fsys::temp_directory_path() / "talverin-test-XXXXXX").string();
  std::vector<char> buf(templ.begin(), templ.end());
  // mkdtemp fills in the X characters in place, so it needs a writable buffer ending in a null
  // byte.
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
  fsys::current_path(path_);
}

// Uses the error_code forms so that a failed cleanup step does not throw out of the destructor.
// Nested objects must end in reverse order, as each one returns to the directory it found.
TempDir::~TempDir() {
  std::error_code ec;
  fsys::current_path(oldCwd_, ec);
  // Tests may leave read-only directories behind; make them removable.
  for (auto it = fsys::recursive_directory_iterator(path_, ec);
       it != fsys::recursive_directory_iterator(); it.increment(ec)) {
    // A directory gets its permissions before the iterator steps into it, so its contents can be
    // listed and then removed.
    fsys::permissions(it->path(), fsys::perms::owner_all, fsys::perm_options::add, ec);
  }
  fsys::remove_all(path_, ec);
}

// Replaces the old contents and writes the bytes unchanged; the parent directory must already
// exist.
void WriteFile(const std::string& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  std::error_code ec;
  // Looks at the link itself, so a symbolic link with a missing target still counts as existing.
  return fsys::exists(fsys::symlink_status(path, ec));
}

std::string CrLf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

std::string SourcePath(const std::string& relative) {
  return std::string(TALVERIN_SOURCE_DIR) + "/" + relative;
}

namespace {
// Keeps the newline in each line, so "a\nb" gives "a\n" and "b", and a missing final newline shows
// up as a difference.
std::vector<std::string> SplitLines(const std::string& s) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : s) {
    cur += c;
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}
}  // namespace

::testing::AssertionResult MatchesGolden(const std::string& goldenRelativePath,
                                         const std::string& actual) {
  std::string path = SourcePath(goldenRelativePath);
  const char* update = std::getenv("TALVERIN_UPDATE_GOLDEN");
  // Only the exact value "1" rewrites the golden file; other values compare as usual.
  if (update && std::string(update) == "1") {
    fsys::create_directories(fsys::path(path).parent_path());
    WriteFile(path, actual);
    return ::testing::AssertionSuccess();
  }
  // Checked first because ReadFile returns "" for a missing file as well as for an empty one.
  if (!Exists(path)) return ::testing::AssertionFailure() << "golden file missing: " << path;
  std::string want = ReadFile(path);
  if (want == actual) return ::testing::AssertionSuccess();
  auto a = SplitLines(actual), w = SplitLines(want);
  std::size_t i = 0;
  while (i < a.size() && i < w.size() && a[i] == w[i]) ++i;
  auto show = [](const std::vector<std::string>& v, std::size_t at) {
    return at < v.size() ? "\"" + v[at] + "\"" : std::string("(end of file)");
  };
  return ::testing::AssertionFailure() << goldenRelativePath << ": first difference at line "
                                       << (i + 1) << "\n  want: " << show(w, i)
                                       << "\n  got:  " << show(a, i);
}

namespace {

// libfaketime keeps a semaphore and a shared-memory object named by the
// process id in /dev/shm and removes them when the process ends. A process
// that is killed (the crash tests kill the program on purpose) leaves them
// behind, and a later process that gets the same id then fails with
// "shm_open failed: File exists". Those of processes that are gone are
// removed before a run.
void RemoveStaleFaketimeObjects() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
    const std::string name = entry.path().filename().string();
    std::string digits;
    for (const char* prefix : {"faketime_shm_", "sem.faketime_sem_"}) {
      if (name.rfind(prefix, 0) == 0) digits = name.substr(std::strlen(prefix));
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::strtol(digits.c_str(), nullptr, 10);
    // Signal 0 sends nothing and just tests for the process. Only ESRCH proves it is gone; a
    // process of another user fails with EPERM and keeps its objects. Ids of 0 or less are skipped
    // because kill would take them as process groups.
    if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::filesystem::remove(entry.path(), ec);
  }
}

}  // namespace

// The current directory must not already hold these files, since the copy does not overwrite and
// throws instead.
void CopySampleSystem(const std::string& msgDir, const std::string& bbs) {
  fsys::copy(SourcePath("examples/sample-system"), ".", fsys::copy_options::recursive);
  fsys::remove(".gitattributes");
  std::string cfg = ReadFile("TALVERIN.CFG");
  std::size_t at = cfg.find("MSGDIR Fnetmail");
  // 15 is the length of "MSGDIR Fnetmail", as 20 below is that of "BBS The Sample Board". Both
  // texts must be in the sample file, or replace throws out_of_range.
  cfg.replace(at, 15, "MSGDIR " + msgDir);
  at = cfg.find("BBS The Sample Board");
  cfg.replace(at, 20, "BBS " + bbs);
  WriteFile("TALVERIN.CFG", cfg);
}

std::vector<std::string> SampleSystemsSharing(const std::string& msgDir, const std::string& prefix,
                                              int count) {
  std::vector<std::string> dirs;
  const fsys::path home = fsys::current_path();
  for (int i = 0; i < count; ++i) {
    dirs.push_back(prefix + "p" + std::to_string(i));
    fsys::create_directory(dirs.back());
    fsys::current_path(dirs.back());
    CopySampleSystem(msgDir, "Board " + dirs.back());
    // Going back each time matters with a relative prefix, which would otherwise be resolved
    // inside the previous system.
    fsys::current_path(home);
  }
  return dirs;
}

std::string FakeTimePrefix(const std::string& when) {
  RemoveStaleFaketimeObjects();
  // An absolute time without "@" stops the clock there, so goldens holding
  // seconds never flip.
  return "LD_PRELOAD='" + std::string(TALVERIN_LIBFAKETIME) + "' FAKETIME='" + when + "' ";
}

RunResult RunTalverin(const std::vector<std::string>& args, const std::string& fakeTime) {
  std::string cmd;
  if (!fakeTime.empty()) cmd = FakeTimePrefix(fakeTime);
  cmd += "'" + std::string(TALVERIN_BINARY) + "'";
  // Single quotes pass spaces and "$" through unchanged, so an argument must not contain a single
  // quote itself.
  for (const auto& a : args) cmd += " '" + a + "'";
  return RunShell(cmd + " 2>&1");
}

// An exit code of -1 means that the shell could not be started or did not exit normally.
RunResult RunShell(const std::string& cmd) {
  RunResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int status = pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

bool RunTalverinAtOnce(const std::vector<std::string>& dirs, const std::string& fakeTime) {
  std::string script;
  for (const auto& d : dirs) {
    // Each system runs in its own background subshell, so its cd does not affect the others. The
    // clock prefixes, with their removal of stale objects, are made before the script starts any
    // program.
    script += "(cd '" + d + "' && " + (fakeTime.empty() ? "" : FakeTimePrefix(fakeTime)) + "'" +
              std::string(TALVERIN_BINARY) + "' TALVERIN.CFG >out 2>&1; echo $? >rc) & ";
  }
  script += "wait\n";
  WriteFile("run-at-once.sh", script);
  // A plain `wait` returns 0 whatever the programs returned, so true says nothing about their
  // success; that is in each `rc`.
  bool ran = std::system("sh run-at-once.sh") == 0;
  fsys::remove("run-at-once.sh");
  return ran;
}

}  // namespace talverin::testkit
