#include "common/work_files.hpp"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "common/external_sort.hpp"
#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "common/line_reader.hpp"
#include "common/line_sort.hpp"
#include "common/text.hpp"

namespace talverin {

namespace {

constexpr std::size_t kCopyBlock = 8192;

// "*" matches any run of characters, "?" any one; letters match in either
// case, as a directory search on the mailer's home system does.
bool WildMatch(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
      continue;
    }
    if (p < pattern.size() && (pattern[p] == '?' || AsciiUpper(pattern[p]) == AsciiUpper(name[n]))) {
      ++p;
      ++n;
      continue;
    }
    if (star == std::string_view::npos) return false;
    p = star + 1;
    n = ++resume;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Sysops write "*.*" for "every file": a pattern ending in ".*" also takes
// names that have no extension at all.
bool NameMatches(std::string_view pattern, std::string_view name) {
  if (WildMatch(pattern, name)) return true;
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos) {
    return WildMatch(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

bool HasWildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

}  // namespace

bool FileExists(const std::string& name) {
  if (name.empty()) return false;
  std::string base = BaseName(name);
  if (!HasWildcard(base)) return PathExists(name);
  std::vector<std::string> entries;
  if (Fs().ListDir(DirName(name), entries) != 0) return false;
  return std::any_of(entries.begin(), entries.end(),
                     [&](const std::string& entry) { return NameMatches(base, entry); });
}

namespace {

// Lists the lines of a copy that begin with a mark while the kernel writes
// the copy: a thread of its own reads what has been copied so far, a block
// behind the writer, so that the search costs a daily run no time of its
// own. Only beside the real file system: a test's file system gets the
// run's calls in their fixed order, and the run then searches as before.
class CopyIndexer {
 public:
  CopyIndexer(const std::string& copy, LineStartIndex& index) : index_(index) {
    std::string mark = std::move(index_.mark);
    index_ = LineStartIndex{};
    index_.mark = std::move(mark);
    if (!FileCallsMayRunAside()) return;
    fd_ = PosixFs().Open(copy, O_RDONLY, 0);
    if (fd_ < 0) return;
    thread_ = std::thread([this, mark = index_.mark] {
      LineStartIndex made = IndexLineStarts(PosixFs(), fd_, mark, [this](std::uint64_t pos) {
        for (;;) {
          const std::uint64_t state = copied_.load();
          const std::uint64_t bytes = state & ~kDone;
          if (bytes > pos || (state & kDone) != 0) return bytes;
          copied_.wait(state);
        }
      });
      made_ = std::move(made);
    });
  }
  CopyIndexer(const CopyIndexer&) = delete;
  CopyIndexer& operator=(const CopyIndexer&) = delete;
  ~CopyIndexer() { Finish(false); }

  bool active() const { return thread_.joinable(); }
  void Copied(std::uint64_t bytes) {
    copied_.store(bytes);
    copied_.notify_one();
  }
  // The copy is complete (`whole`) or abandoned; the index is handed over
  // only for a complete copy.
  void Finish(bool whole) {
    if (!thread_.joinable()) return;
    copied_.store(copied_.load() | kDone);
    copied_.notify_one();
    thread_.join();
    PosixFs().Close(fd_);
    if (whole && made_.complete) index_ = std::move(made_);
  }

 private:
  static constexpr std::uint64_t kDone = std::uint64_t{1} << 63;
  LineStartIndex& index_;
  LineStartIndex made_;
  int fd_ = -1;
  std::atomic<std::uint64_t> copied_{0};
  std::thread thread_;
};

// Copies the rest of `in` to `out` inside the kernel, as cp does: a
// gigabyte log is copied at the speed of the page cache. False, with nothing
// copied, where the files' file systems cannot; the caller then copies
// through a buffer. An indexer is told after every block how far the copy
// has come.
bool CopyInKernel(File& in, File& out, CopyIndexer* indexer) {
  const std::size_t chunk = indexer != nullptr && indexer->active() ? std::size_t{4} << 20 : std::size_t{1} << 30;
  bool copied = false;
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t r = Fs().CopyRange(in.fd(), out.fd(), chunk);
    if (r == 0) return true;
    if (r > 0) {
      copied = true;
      total += static_cast<std::uint64_t>(r);
      if (indexer != nullptr) indexer->Copied(total);
      continue;
    }
    const int err = static_cast<int>(-r);
    if (!copied && (err == ENOSYS || err == EXDEV || err == EINVAL || err == EOPNOTSUPP ||
                    err == EBADF || err == EPERM))
      return false;
    // A full disk part way: the run ends, as for a short write, rather than
    // summarise a truncated copy as complete.
    if (err == ENOSPC || err == EDQUOT || err == EFBIG) throw FileError(kWriteFailed, "write", out.path());
    throw FileError(err, "copy", out.path());
  }
}

// The existing file that a work file's name names: FileExists and
// ResolveCase in one look at the directory, for a name without wildcards.
bool ExistingFile(const std::string& name, std::string& resolved) {
  if (HasWildcard(BaseName(name))) {
    if (!FileExists(name)) return false;
    resolved = ResolveCase(name);
    return true;
  }
  return ResolveExisting(name, resolved);
}

}  // namespace

int CopyWholeFile(const std::string& source, const std::string& destination, LineStartIndex* lineStarts) {
  std::string sourcePath;
  if (!ExistingFile(source, sourcePath)) return 1;
  // The copy is opened read-only: the mailer may still be writing its log.
  // It is opened before the destination is emptied, so a source that cannot
  // be read leaves the destination as it was.
  File in = File::OpenRead(sourcePath);
  File out = File::Create(ResolveCase(destination));
  std::optional<CopyIndexer> indexer;
  if (lineStarts != nullptr) indexer.emplace(out.path(), *lineStarts);
  if (CopyInKernel(in, out, indexer ? &*indexer : nullptr)) {
    if (indexer) indexer->Finish(true);
    in.Close();
    out.Close();
    return 0;
  }
  if (indexer) indexer->Finish(false);
  std::vector<char> block(kCopyBlock);
  for (;;) {
    std::size_t got = in.ReadSome(block.data(), block.size());
    if (got == 0) break;
    // A write that stores fewer bytes than were read (a full disk) ends the
    // run: a silently truncated copy would be summarised as complete.
    out.WriteAll(block.data(), got);
  }
  in.Close();
  out.Close();
  return 0;
}

int RemoveFile(const std::string& name) {
  std::string path;
  if (!ExistingFile(name, path)) return 1;
  RemoveOrThrow(path);
  return 0;
}

namespace {
std::size_t sortBudget = kSortMemoryBudget;
}  // namespace

void SetSortBudgetForTesting(std::size_t bytes) { sortBudget = bytes == 0 ? kSortMemoryBudget : bytes; }

void SortTextFile(const std::string& source, const std::string& destination, std::size_t sortsAtOnce) {
  std::string sourcePath;
  if (!ExistingFile(source, sourcePath)) return;
  // The lists of a first run over a year's log outgrow any memory a small
  // system has: the sort keeps a fixed budget and merges sorted runs.
  SortLinesOfFile(sourcePath, ResolveCase(destination), std::max<std::size_t>(1, sortBudget / sortsAtOnce),
                  SortThreads(sortsAtOnce));
}

}  // namespace talverin
