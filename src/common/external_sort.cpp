#include "common/external_sort.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/block_writer.hpp"
#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "common/line_reader.hpp"
#include "common/line_sort.hpp"

namespace talverin {

namespace {

// The source is read in blocks of this size straight into the run.
constexpr std::size_t kReadBlock = 1 << 20;
// A run takes no more reads once fewer bytes than this are left to it.
constexpr std::size_t kLeastRead = 4096;
// A run's block is never smaller, whatever the budget: it must hold a
// line and the read that finds its end (a tiny budget still gives a run
// a line).
constexpr std::size_t kLeastBlock = 64 * 1024;
// Lines are found by 32-bit offsets into the block.
constexpr std::size_t kMostBlock = std::size_t{1} << 31;
// Sorted lines go to their file through a buffer of this size.
constexpr std::size_t kWriteBuffer = 1 << 20;
// The read buffers of the runs merged at once share this much memory.
constexpr std::size_t kMergeBuffers = 1 << 20;

// The lines of one run, in one block of the budget's size: their text from
// the start, as it was read (line ends and skipped tails of long lines stay
// where they were), and their entries from the end down. The run is full
// when the two meet or fill the budget.
class Run {
 public:
  explicit Run(std::size_t budget)
      : budget_(std::min(budget, kMostBlock)),
        slots_(std::max(budget_, kLeastBlock) / sizeof(LineEntry)),
        block_(std::make_unique_for_overwrite<LineEntry[]>(slots_)),
        text_(reinterpret_cast<char*>(block_.get())),
        top_(slots_) {
    // The block is written once from end to end: in pages of two megabytes,
    // where the system has them, it costs a few faults, not thousands.
    const auto start = reinterpret_cast<std::uintptr_t>(text_);
    const std::uintptr_t page = (start + 4095) & ~std::uintptr_t{4095};
    const std::size_t bytes = slots_ * sizeof(LineEntry);
    if (page - start < bytes) madvise(reinterpret_cast<void*>(page), bytes - (page - start), MADV_HUGEPAGE);
  }

  // Reads lines from `in` until the run is full (false) or the file ends
  // (true). A line ends at LF, CR LF or a lone CR; it is cut to 255
  // bytes, and empty lines are dropped.
  bool Read(File& in) {
    if (!sized_) {
      left_ = static_cast<std::uint64_t>(in.Size());
      sized_ = true;
    }
    for (;;) {
      if (!Split() || LeaveTheRestToTheNextRun()) return false;
      if (eof_) {
        if (fill_ == line_) return true;
        if (!Add(fill_)) return false;
        line_ = scan_ = fill_;
        return true;
      }
      // Reads take at most half of what is left, so that the lines found
      // in them leave room for their entries, at least for one.
      const std::size_t want = std::min(kReadBlock, (top_ * sizeof(LineEntry) - fill_) / 2);
      if (want < kLeastRead) return false;
      const std::size_t got = in.ReadSome(text_ + fill_, want);
      if (got == 0) {
        eof_ = true;
        continue;
      }
      left_ -= std::min<std::uint64_t>(left_, got);
      fill_ += got;
    }
  }

  bool Empty() const { return top_ == slots_; }
  LineEntry* begin() const { return block_.get() + top_; }
  LineEntry* end() const { return block_.get() + slots_; }
  const char* text() const { return text_; }

  // Begins the next run with the bytes read past the last line.
  void Restart() {
    const std::size_t keep = fill_ - line_;
    std::memmove(text_, text_ + line_, keep);
    scan_ -= line_;
    fill_ = keep;
    line_ = 0;
    top_ = slots_;
  }

 private:
  // Cuts what has been read into lines; false when the run is full. The
  // LF of a CR LF ends an empty line, which is dropped like any other.
  bool Split() {
    for (;;) {
      const std::size_t at = FindLineEnd(text_, scan_, fill_);
      if (at == fill_) break;
      if (at > line_ && !Add(at)) return false;
      line_ = scan_ = at + 1;
      if (line_ + (slots_ - top_) * sizeof(LineEntry) >= budget_) return false;
    }
    // The rest of a long line is skipped: the next read goes over it.
    fill_ = std::min(fill_, line_ + kMaxLine);
    scan_ = fill_;
    return true;
  }

  // Whether the run should end although it has room: when the rest of the
  // file no longer fits in it but fits in the next one, which is the last
  // and stays in memory. Every line the last run holds is a line less to
  // write to disk and read back. The room the rest takes is reckoned from
  // this run's lines.
  bool LeaveTheRestToTheNextRun() const {
    if (Empty()) return false;
    const double used = static_cast<double>(line_ + (slots_ - top_) * sizeof(LineEntry));
    const double rest = static_cast<double>(left_ + (fill_ - line_)) * used / static_cast<double>(line_);
    const double room = static_cast<double>(std::min(budget_, slots_ * sizeof(LineEntry)));
    // A little to spare: the rest may hold shorter lines.
    return used + rest > room && rest <= 0.9 * room;
  }

  // The line from line_ to `at`, its entry stored below the others; false
  // when there is no room for it.
  bool Add(std::size_t at) {
    if (top_ == 0 || (top_ - 1) * sizeof(LineEntry) < fill_) return false;
    --top_;
    block_[top_] = {0, static_cast<std::uint32_t>(line_),
                    static_cast<std::uint32_t>(std::min(at - line_, kMaxLine))};
    return true;
  }

  std::size_t budget_;
  std::size_t slots_;  // the block's size in entries
  std::unique_ptr<LineEntry[]> block_;
  char* text_;
  std::size_t top_;        // the first entry
  std::size_t fill_ = 0;   // the end of the bytes read
  std::size_t line_ = 0;   // the start of the line being read
  std::size_t scan_ = 0;   // bytes from line_ to here hold no line end
  bool eof_ = false;
  bool sized_ = false;
  std::uint64_t left_ = 0;  // bytes of the file not read yet, by its size
};

// A buffer whose pages are touched only as far as it is used: a small
// file's sort costs no page faults for the room it does not need.
class Buffer {
 public:
  explicit Buffer(std::size_t size) : bytes_(std::make_unique_for_overwrite<char[]>(size)), size_(size) {}
  char* data() { return bytes_.get(); }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_;
};

// The buffers the sorted lines go to their files from, and the thread that
// writes a full one while the other fills. The thread is started at the
// first full buffer, so the sort of a small file starts none.
class WriteBuffers {
 public:
  char* Data(unsigned turn) { return buffers_[turn].data(); }
  // Null where file calls stay on the calling thread.
  BlockWriter* Aside() {
    if (writer_ == nullptr && allowed_) {
      try {
        writer_ = std::make_unique<BlockWriter>();
      } catch (const std::system_error&) {
        allowed_ = false;  // no thread to spare: the writes are made here
      }
    }
    return writer_.get();
  }

 private:
  Buffer buffers_[2] = {Buffer(kWriteBuffer), Buffer(kWriteBuffer)};
  bool allowed_ = FileCallsMayRunAside();
  std::unique_ptr<BlockWriter> writer_;
};

// The number of bytes at the start of `a` and `b` that are equal.
std::size_t SharedLength(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) return i + (std::countr_zero(x ^ y) >> 3);
      return i + (std::countl_zero(x ^ y) >> 3);
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Every so many records of a run file, a place where a reader may begin:
// the line of the record, the bytes of the file up to and with the record,
// and the bytes the lines up to and with it take in the sorted file. A
// merge split into parts by the lines' order starts each part's readers
// there, not at the start of every run.
struct RunMark {
  std::string line;
  std::uint64_t fileBytes;
  std::uint64_t textBytes;
};
constexpr std::uint64_t kMarkEvery = 1024;

struct RunFile {
  std::string path;
  std::vector<RunMark> marks;
  std::uint64_t lines = 0;
};

// Writes lines to a file through a buffer: as text lines ending in CR LF,
// or as the records of a run file, which the merge reads without looking
// for line ends. A record holds the number of bytes the line shares with
// the line before it, the number of bytes that follow, and those bytes:
// sorted lines share much of their beginnings (a node address padded to
// twenty places), which then goes to disk and back once.
class LineWriter {
 public:
  LineWriter(File file, bool records, WriteBuffers& room)
      : file_(std::move(file)), records_(records), room_(room) {}
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;
  ~LineWriter() {
    // On the way out of an error: nothing may be writing to the file when
    // it is closed.
    if (handed_) room_.Aside()->Settle();
  }

  void Put(std::string_view line) {
    if (kWriteBuffer - used_ < line.size() + 2) Hand();
    char* p = room_.Data(turn_) + used_;
    if (records_) {
      const std::size_t shared = SharedLength(line, std::string_view(last_, lastSize_));
      const std::size_t rest = line.size() - shared;
      *p++ = static_cast<char>(shared);
      *p++ = static_cast<char>(rest);
      std::memcpy(p, line.data() + shared, rest);
      p += rest;
      std::memcpy(last_ + shared, line.data() + shared, rest);
      lastSize_ = line.size();
      fileBytes_ += 2 + rest;
      textBytes_ += line.size() + 2;
      if (++lines_ % kMarkEvery == 0) marks_.push_back({std::string(line), fileBytes_, textBytes_});
    } else {
      std::memcpy(p, line.data(), line.size());
      p += line.size();
      *p++ = '\r';
      *p++ = '\n';
    }
    used_ = static_cast<std::size_t>(p - room_.Data(turn_));
  }
  void Close() {
    if (handed_) room_.Aside()->Wait();
    file_.WriteAll(room_.Data(turn_), used_);
    used_ = 0;
    file_.Close();
  }
  const std::string& path() const { return file_.path(); }
  // The run file written, with its marks.
  RunFile Written() { return {file_.path(), std::move(marks_), lines_}; }

 private:
  // A full buffer: written by the thread beside where there is one, while
  // the other buffer fills.
  void Hand() {
    BlockWriter* aside = room_.Aside();
    if (aside == nullptr) {
      file_.WriteAll(room_.Data(turn_), used_);
    } else {
      aside->Write(file_, room_.Data(turn_), used_);
      handed_ = true;
      turn_ ^= 1;
    }
    used_ = 0;
  }
  File file_;
  bool records_;
  WriteBuffers& room_;
  bool handed_ = false;  // blocks of the file went to the thread beside
  unsigned turn_ = 0;
  std::size_t used_ = 0;
  char last_[kMaxLine];  // the line of the last record
  std::size_t lastSize_ = 0;
  std::uint64_t lines_ = 0;
  std::uint64_t fileBytes_ = 0;
  std::uint64_t textBytes_ = 0;
  std::vector<RunMark> marks_;
};

// Reads the records of a run file; the line read stays valid until the
// next call.
class RunReader {
 public:
  // From the start of the run, or from the record after `mark`.
  RunReader(const std::string& path, std::size_t bufferSize, const RunMark* mark = nullptr)
      : file_(File::OpenRead(path)), buf_(std::max(bufferSize, 2 * kMaxLine)) {
    if (mark == nullptr) return;
    file_.Seek(static_cast<std::int64_t>(mark->fileBytes));
    std::memcpy(line_, mark->line.data(), mark->line.size());
    size_ = mark->line.size();
  }

  bool Next(std::string_view& line) {
    if (!Whole() && !Fill()) return false;
    const char* record = buf_.data() + begin_;
    const std::size_t shared = static_cast<unsigned char>(record[0]);
    const std::size_t rest = static_cast<unsigned char>(record[1]);
    if (shared > size_ || shared + rest > kMaxLine) Corrupt();
    std::memcpy(line_ + shared, record + 2, rest);
    size_ = shared + rest;
    begin_ += 2 + rest;
    line = std::string_view(line_, size_);
    return true;
  }
  void Close() { file_.Close(); }

 private:
  // Reads on until the next record is whole; false at the end of the file.
  bool Fill() {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    for (;;) {
      if (Whole()) return true;
      const std::size_t got = file_.ReadSome(buf_.data() + end_, buf_.size() - end_);
      if (got > 0) {
        end_ += got;
        continue;
      }
      if (end_ == 0) return false;
      Corrupt();
    }
  }

  // Whether the buffer holds the next record whole.
  bool Whole() {
    const std::size_t have = end_ - begin_;
    return have >= 2 && have >= 2 + std::size_t{static_cast<unsigned char>(buf_.data()[begin_ + 1])};
  }

  // Not a run that this sort wrote whole.
  [[noreturn]] void Corrupt() { throw FileError(kReadPastEnd, "read past end of", file_.path()); }

  File file_;
  Buffer buf_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  char line_[kMaxLine];
  std::size_t size_ = 0;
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

  File NewRun() {
    std::string path = JoinPath(dir_, std::string(kSortRunPrefix) + "XXXXXX");
    const int fd = Fs().MakeUnique(path);
    if (fd < 0) throw FileError(-fd, "create", path);
    paths_.push_back(path);
    return File(fd, path);
  }
  // A run written whole, in the order of the runs.
  void Written(RunFile run) { runs_.push_back(std::move(run)); }
  // Removes a run that has been merged into a longer one, so the disk
  // holds each line about twice at most.
  void Drop(const std::string& path) {
    if (Fs().Remove(path) != 0) return;  // left for the destructor
    std::erase(paths_, path);
  }
  const std::vector<RunFile>& runs() const { return runs_; }

 private:
  std::string dir_;
  std::vector<std::string> paths_;  // every run file not removed yet
  std::vector<RunFile> runs_;
};

// The next line of one of the runs merged: of a run file, or of the run
// held in memory.
struct Head {
  std::string_view line;
  RunReader* file;
  const LineEntry* next;  // in memory: the entries after `line`
  const LineEntry* end;
};

// The read buffer of each run file of a merge, when `ways` merges share
// the room.
std::size_t MergeBufferSize(std::size_t runs, std::size_t ways = 1) {
  return std::clamp(kMergeBuffers / std::max<std::size_t>(runs * ways, 1), std::size_t{16} << 10,
                    std::size_t{1} << 20);
}

// Merges the heads (each with its first line read) into `out`, up to the
// first line that is not below `bound` (null: to the end). Equal lines are
// the same bytes, so the order of runs between them cannot show.
template <typename Out>
void MergeHeads(std::vector<Head>& heap, const char* text, const std::string* bound, Out& out) {
  auto advance = [text, bound](Head& h) {
    if (h.file != nullptr) {
      if (!h.file->Next(h.line)) return false;
    } else {
      if (h.next == h.end) return false;
      if (h.end - h.next > 16) __builtin_prefetch(text + h.next[16].at);
      h.line = LineOf(text, *h.next++);
    }
    return bound == nullptr || h.line < *bound;
  };
  if (bound != nullptr) std::erase_if(heap, [bound](const Head& h) { return h.line >= *bound; });
  // A heap of the heads, the smallest line on top.
  auto later = [](const Head& a, const Head& b) { return a.line > b.line; };
  std::make_heap(heap.begin(), heap.end(), later);
  while (!heap.empty()) {
    out.Put(heap.front().line);
    if (!advance(heap.front())) {
      std::pop_heap(heap.begin(), heap.end(), later);
      heap.pop_back();
      continue;
    }
    // The new head sinks to its place.
    const std::size_t n = heap.size();
    for (std::size_t i = 0;;) {
      std::size_t child = 2 * i + 1;
      if (child >= n) break;
      if (child + 1 < n && later(heap[child], heap[child + 1])) ++child;
      if (!later(heap[i], heap[child])) break;
      std::swap(heap[i], heap[child]);
      i = child;
    }
  }
}

// Merges the run files and the run in memory (sorted) into `out`.
void Merge(const std::vector<RunFile>& runs, const Run* inMemory, LineWriter& out) {
  std::vector<RunReader> readers;
  readers.reserve(runs.size());
  for (const RunFile& run : runs) readers.emplace_back(run.path, MergeBufferSize(runs.size()));
  std::vector<Head> heap;
  for (RunReader& r : readers) {
    Head h{{}, &r, nullptr, nullptr};
    if (r.Next(h.line)) heap.push_back(h);
  }
  if (inMemory != nullptr && !inMemory->Empty()) {
    heap.push_back({LineOf(inMemory->text(), *inMemory->begin()), nullptr, inMemory->begin() + 1, inMemory->end()});
  }
  MergeHeads(heap, inMemory != nullptr ? inMemory->text() : nullptr, nullptr, out);
  for (RunReader& r : readers) r.Close();
}

// ---- The final merge in parts ----
//
// Beside the real file system the last merge is split by the lines' order
// into parts, one a thread: each part's readers begin at the marks of the
// runs just before its first line, each part reckons from the same marks
// where its lines begin in the sorted file, and writes them there. The
// sorted file is the same as the one merge would write.

// Fewer lines than this are merged in one part: the parts' start costs
// more than they save.
constexpr std::uint64_t kLeastPartLines = std::uint64_t{1} << 16;
// Each part's lines go to the sorted file through a buffer of this size.
constexpr std::size_t kPartBuffer = 256 << 10;

// Writes all of `n` bytes at `offset`, failing as File::WriteAll does.
void WriteAllAt(File& file, const char* p, std::size_t n, std::uint64_t offset) {
  while (n > 0) {
    const ssize_t r = Fs().WriteAt(file.fd(), p, n, static_cast<std::int64_t>(offset));
    if (r <= 0) throw FileError(kWriteFailed, "write", file.path());
    if (static_cast<std::size_t>(r) < n) throw FileError(kWriteFailed, "short write to", file.path());
    p += r;
    n -= static_cast<std::size_t>(r);
    offset += static_cast<std::uint64_t>(r);
  }
}

// Lines as text ending in CR LF, written from `offset` on.
class PartWriter {
 public:
  PartWriter(File& file, std::uint64_t offset) : file_(file), offset_(offset), buf_(kPartBuffer) {}
  void Put(std::string_view line) {
    if (buf_.size() - used_ < line.size() + 2) Flush();
    char* p = buf_.data() + used_;
    std::memcpy(p, line.data(), line.size());
    p[line.size()] = '\r';
    p[line.size() + 1] = '\n';
    used_ += line.size() + 2;
  }
  void Flush() {
    WriteAllAt(file_, buf_.data(), used_, offset_);
    offset_ += used_;
    used_ = 0;
  }

 private:
  File& file_;
  std::uint64_t offset_;
  Buffer buf_;
  std::size_t used_ = 0;
};

// Merges the heads (each with its first line read) into `out` up to the
// first line that is not below `bound` (null: to the end), as MergeHeads
// does, through a tree of losers: a line out costs one comparison for each
// level of the tree, about half of what the heap's sifting costs.
template <typename Out>
void MergeThroughTree(std::vector<Head>& heads, const char* text, const std::string* bound, Out& out) {
  const std::size_t n = heads.size();
  if (n == 0) return;
  std::vector<char> done(n);
  for (std::size_t i = 0; i < n; ++i) done[i] = bound != nullptr && heads[i].line >= *bound;
  auto advance = [&](std::size_t i) {
    Head& h = heads[i];
    if (h.file != nullptr) {
      done[i] = !h.file->Next(h.line);
    } else if (h.next == h.end) {
      done[i] = true;
    } else {
      if (h.end - h.next > 16) __builtin_prefetch(text + h.next[16].at);
      h.line = LineOf(text, *h.next++);
    }
    if (!done[i] && bound != nullptr && h.line >= *bound) done[i] = true;
  };
  // Whether head a comes before head b; kNone (not yet played) before any.
  constexpr std::size_t kNone = ~std::size_t{0};
  auto before = [&](std::size_t a, std::size_t b) {
    if (a == kNone) return true;
    if (b == kNone || done[a]) return false;
    return done[b] || heads[a].line < heads[b].line;
  };
  // tree[1..n-1] hold the losers of the games, tree[0] the winner.
  std::vector<std::size_t> tree(n, kNone);
  auto play = [&](std::size_t winner) {
    for (std::size_t at = (winner + n) / 2; at > 0; at /= 2) {
      if (before(tree[at], winner)) std::swap(tree[at], winner);
    }
    tree[0] = winner;
  };
  for (std::size_t i = n; i-- > 0;) play(i);
  for (;;) {
    const std::size_t w = tree[0];
    if (done[w]) return;
    out.Put(heads[w].line);
    advance(w);
    play(w);
  }
}

// Merges the lines from `from` (null: the first) up to `to` (null: the
// last) of the runs into `out` at their place.
void MergePart(const std::vector<RunFile>& runs, const Run& inMemory, const std::string* from,
               const std::string* to, std::size_t parts, File& out) {
  std::vector<RunReader> readers;
  readers.reserve(runs.size());
  std::vector<Head> heap;
  std::uint64_t offset = 0;  // the bytes of the lines before `from`
  for (const RunFile& run : runs) {
    // The last mark before `from`, where lines before it are sure to lie.
    const RunMark* mark = nullptr;
    if (from != nullptr) {
      const auto after = std::partition_point(run.marks.begin(), run.marks.end(),
                                              [from](const RunMark& m) { return m.line < *from; });
      if (after != run.marks.begin()) mark = &*std::prev(after);
    }
    if (mark != nullptr) offset += mark->textBytes;
    RunReader& r = readers.emplace_back(run.path, MergeBufferSize(runs.size(), parts), mark);
    Head h{{}, &r, nullptr, nullptr};
    bool more;
    while ((more = r.Next(h.line)) && from != nullptr && h.line < *from) offset += h.line.size() + 2;
    if (more) heap.push_back(h);
  }
  const char* text = inMemory.text();
  const LineEntry* first = inMemory.begin();
  if (from != nullptr) {
    first = std::partition_point(inMemory.begin(), inMemory.end(),
                                 [text, from](const LineEntry& e) { return LineOf(text, e) < *from; });
  }
  for (const LineEntry* e = inMemory.begin(); e != first; ++e) offset += e->size + 2;
  if (first != inMemory.end()) heap.push_back({LineOf(text, *first), nullptr, first + 1, inMemory.end()});
  PartWriter writer(out, offset);
  MergeThroughTree(heap, text, to, writer);
  writer.Flush();
  for (RunReader& r : readers) r.Close();
}

// The lines at which the parts begin, from the marks of the runs and as
// many of the run in memory: about as many lines in each part.
std::vector<std::string> PartStarts(const std::vector<RunFile>& runs, const Run& inMemory, std::size_t parts) {
  std::vector<std::string> marks;
  for (const RunFile& run : runs) {
    for (const RunMark& m : run.marks) marks.push_back(m.line);
  }
  const std::size_t lines = static_cast<std::size_t>(inMemory.end() - inMemory.begin());
  for (std::size_t i = kMarkEvery; i <= lines; i += kMarkEvery) {
    marks.emplace_back(LineOf(inMemory.text(), inMemory.begin()[i - 1]));
  }
  std::sort(marks.begin(), marks.end());
  std::vector<std::string> starts;
  if (marks.empty()) return starts;
  for (std::size_t p = 1; p < parts; ++p) starts.push_back(marks[marks.size() * p / parts]);
  return starts;
}

// The last merge in parts on threads of their own; false, with nothing
// done, where it would not pay.
bool MergeInParts(const std::vector<RunFile>& runs, const Run& inMemory, unsigned threads, File& out) {
  std::uint64_t lines = static_cast<std::uint64_t>(inMemory.end() - inMemory.begin());
  for (const RunFile& run : runs) lines += run.lines;
  if (!FileCallsMayRunAside() || threads < 2 || lines < kLeastPartLines) return false;
  const std::vector<std::string> starts = PartStarts(runs, inMemory, threads);
  const std::size_t parts = starts.size() + 1;
  std::vector<std::exception_ptr> failures(parts);
  auto part = [&](std::size_t p) {
    try {
      MergePart(runs, inMemory, p == 0 ? nullptr : &starts[p - 1], p + 1 == parts ? nullptr : &starts[p], parts,
                out);
    } catch (...) {
      failures[p] = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  std::size_t started = 1;
  for (; started < parts; ++started) {
    try {
      helpers.emplace_back(part, started);
    } catch (const std::system_error&) {
      break;  // no thread to spare: the rest is merged here
    }
  }
  part(0);
  for (std::size_t p = started; p < parts; ++p) part(p);
  for (std::thread& t : helpers) t.join();
  // The failure of the part nearest the start, as one merge would have met
  // it first.
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  return true;
}

// Run files merged at once: each has a read buffer and an open file, so a
// list of any length is merged in fixed memory, a few passes when it is
// long.
constexpr std::size_t kMergeWays = 64;

// Merges groups of run files into longer ones until one merge can take
// them all with the run in memory.
std::vector<RunFile> FewEnoughRuns(RunFiles& runFiles, WriteBuffers& room) {
  std::vector<RunFile> level = runFiles.runs();
  while (level.size() > kMergeWays - 1) {
    std::vector<RunFile> next;
    for (std::size_t at = 0; at < level.size(); at += kMergeWays) {
      const auto first = level.begin() + static_cast<std::ptrdiff_t>(at);
      const std::vector<RunFile> group(first, first + static_cast<std::ptrdiff_t>(
                                                          std::min(kMergeWays, level.size() - at)));
      if (group.size() == 1) {
        next.push_back(group.front());
        continue;
      }
      LineWriter out(runFiles.NewRun(), true, room);
      Merge(group, nullptr, out);
      out.Close();
      next.push_back(out.Written());
      for (const RunFile& run : group) runFiles.Drop(run.path);
    }
    level = std::move(next);
  }
  return level;
}

}  // namespace

void SortLinesOfFile(const std::string& source, const std::string& destination,
                     std::size_t memoryBudget, unsigned threads) {
  File in = File::OpenRead(source);
  RunFiles runFiles(DirName(destination));
  Run run(memoryBudget);
  WriteBuffers room;
  while (!run.Read(in)) {
    if (!run.Empty()) {
      SortLineEntries(run.text(), run.begin(), run.end(), threads);
      LineWriter out(runFiles.NewRun(), true, room);
      for (const LineEntry* e = run.begin(); e != run.end(); ++e) {
        if (run.end() - e > 16) __builtin_prefetch(run.text() + e[16].at);
        out.Put(LineOf(run.text(), *e));
      }
      out.Close();
      runFiles.Written(out.Written());
    }
    run.Restart();
  }
  in.Close();
  SortLineEntries(run.text(), run.begin(), run.end(), threads);
  File sorted = File::Create(destination);
  const std::vector<RunFile> runs = FewEnoughRuns(runFiles, room);
  if (MergeInParts(runs, run, threads, sorted)) {
    sorted.Close();
    return;
  }
  LineWriter out(std::move(sorted), false, room);
  Merge(runs, &run, out);
  out.Close();
}

}  // namespace talverin
