#include "common/external_sort.hpp"

#include <algorithm>
#include <cstdint>
#include <queue>
#include <string_view>
#include <vector>

#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "common/line_reader.hpp"

namespace talverin {

namespace {

// The lines of one run: their bytes in one block, and views into it.
class Run {
 public:
  // The block is taken at its full size at once: grown by doubling, it
  // would briefly need twice the budget.
  explicit Run(std::size_t budget) { text_.reserve(budget + kMaxLine); }

  void Add(std::string_view line) {
    spans_.push_back({text_.size(), line.size()});
    text_.append(line);
  }
  std::size_t Bytes() const { return text_.size() + spans_.size() * sizeof(Span); }
  bool Empty() const { return spans_.empty(); }

  // Sorted. Equal lines are the same bytes, so their order cannot show and
  // the sort need not be stable.
  void WriteSorted(TextWriter& out) {
    std::vector<Keyed> lines;
    lines.reserve(spans_.size());
    for (const Span& s : spans_) {
      lines.push_back({KeyOf(Text(s)), static_cast<std::uint32_t>(s.at), static_cast<std::uint32_t>(s.size)});
    }
    // Most lines differ in their first eight bytes, which compare as one
    // number; the rest of the line only decides between equal keys.
    std::sort(lines.begin(), lines.end(), [&](const Keyed& a, const Keyed& b) {
      if (a.key != b.key) return a.key < b.key;
      return Text(a) < Text(b);
    });
    for (const Keyed& line : lines) out.Line(Text(line));
    spans_.clear();
    text_.clear();
  }

 private:
  struct Span {
    std::size_t at, size;
  };
  // A line's place in a block of the budget's size (far below 4 GiB) fits
  // 32 bits, so a sorted entry takes no more room than a view.
  struct Keyed {
    std::uint64_t key;
    std::uint32_t at, size;
  };
  std::string_view Text(const Span& s) const { return std::string_view(text_.data() + s.at, s.size); }
  std::string_view Text(const Keyed& k) const { return std::string_view(text_.data() + k.at, k.size); }
  // The first eight bytes as a big-endian number, a short line padded with
  // zeros: a smaller key is a smaller line (a prefix sorts first), and equal
  // keys leave the order to the whole lines.
  static std::uint64_t KeyOf(std::string_view line) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      key <<= 8;
      if (i < line.size()) key |= static_cast<unsigned char>(line[i]);
    }
    return key;
  }
  std::string text_;
  std::vector<Span> spans_;
};

// The temporary files of the runs, removed when the sort is left.
class RunFiles {
 public:
  explicit RunFiles(std::string dir) : dir_(std::move(dir)) {}
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;
  ~RunFiles() {
    for (const std::string& path : paths_) Fs().Remove(path);
  }

  TextWriter NewRun() {
    std::string path = JoinPath(dir_, std::string(kSortRunPrefix) + "XXXXXX");
    const int fd = Fs().MakeUnique(path);
    if (fd < 0) throw FileError(-fd, "create", path);
    Fs().Close(fd);
    paths_.push_back(path);
    return TextWriter::Create(path);
  }
  // Removes a run that has been merged into a longer one, so the disk
  // holds each line about twice at most.
  void Drop(const std::string& path) {
    if (Fs().Remove(path) != 0) return;  // left for the destructor
    std::erase(paths_, path);
  }
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  std::string dir_;
  std::vector<std::string> paths_;
};

// The head line of every run, smallest first; between equal lines the
// earlier run first, which keeps the merge stable.
void Merge(const std::vector<std::string>& runs, TextWriter& out) {
  constexpr std::size_t kRunBuffer = 64 * 1024;
  std::vector<LineReader> readers;
  readers.reserve(runs.size());
  for (const std::string& path : runs) readers.emplace_back(path, kRunBuffer);
  std::vector<std::string> heads(runs.size());
  auto later = [&](std::size_t a, std::size_t b) {
    const int c = heads[a].compare(heads[b]);
    return c != 0 ? c > 0 : a > b;
  };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> next(later);
  std::string_view line;
  for (std::size_t i = 0; i < readers.size(); ++i) {
    if (!readers[i].Next(line)) continue;
    heads[i].assign(line);
    next.push(i);
  }
  while (!next.empty()) {
    const std::size_t i = next.top();
    next.pop();
    out.Line(heads[i]);
    if (!readers[i].Next(line)) continue;
    heads[i].assign(line);
    next.push(i);
  }
  for (LineReader& r : readers) r.Close();
}

// Runs merged at once: each has a read buffer and an open file, so a list
// of any length is merged in fixed memory, a few passes when it is long.
constexpr std::size_t kMergeWays = 64;

// Merges consecutive groups of runs into longer runs until one merge can
// take them all; consecutive groups keep equal lines in their order.
std::vector<std::string> FewEnoughRuns(RunFiles& runFiles) {
  std::vector<std::string> level = runFiles.paths();
  while (level.size() > kMergeWays) {
    std::vector<std::string> next;
    for (std::size_t at = 0; at < level.size(); at += kMergeWays) {
      const auto first = level.begin() + static_cast<std::ptrdiff_t>(at);
      const std::vector<std::string> group(first, first + static_cast<std::ptrdiff_t>(
                                                              std::min(kMergeWays, level.size() - at)));
      if (group.size() == 1) {
        next.push_back(group.front());
        continue;
      }
      TextWriter out = runFiles.NewRun();
      next.push_back(out.path());
      Merge(group, out);
      out.Close();
      for (const std::string& path : group) runFiles.Drop(path);
    }
    level = std::move(next);
  }
  return level;
}

}  // namespace

void SortLinesOfFile(const std::string& source, const std::string& destination,
                     std::size_t memoryBudget) {
  LineReader reader(source);
  RunFiles runFiles(DirName(destination));
  Run run(memoryBudget);
  std::string_view line;
  bool more = true;
  while (more) {
    more = reader.Next(line);
    if (more && !line.empty()) run.Add(line);
    if (more && run.Bytes() < memoryBudget) continue;
    // The whole file in one run needs no temporary file.
    if (!more && runFiles.paths().empty()) break;
    if (run.Empty()) continue;
    TextWriter out = runFiles.NewRun();
    run.WriteSorted(out);
    out.Close();
  }
  reader.Close();
  TextWriter out = TextWriter::Create(destination);
  if (runFiles.paths().empty()) {
    run.WriteSorted(out);
  } else {
    Merge(FewEnoughRuns(runFiles), out);
  }
  out.Close();
}

}  // namespace talverin
