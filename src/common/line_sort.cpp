#include "common/line_sort.hpp"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace talverin {

namespace {

// The bytes of a line the entry's key holds at a time.
constexpr std::size_t kWindow = 8;
// Parts smaller than this are sorted by comparing lines: counting 256
// buckets costs more than the comparisons, which the keys mostly decide.
constexpr std::ptrdiff_t kCompareBelow = 192;
// A part of this many lines or fewer is sorted whole by the thread that
// takes it; a larger one is split into parts that any thread may take. A
// sort of fewer lines than a few parts uses no other thread: a part takes
// about as long as starting a thread.
constexpr std::ptrdiff_t kPartLines = 4096;

// Eight bytes of the line from `depth` on (the line is longer than that),
// as a big-endian number padded with zeros: a smaller key is smaller bytes.
std::uint64_t WindowAt(const char* text, const LineEntry& e, std::size_t depth) {
  const auto* p = reinterpret_cast<const unsigned char*>(text) + e.at + depth;
  const std::size_t rest = e.size - depth;
  std::uint64_t key = 0;
  if (rest >= kWindow) {
    std::memcpy(&key, p, kWindow);
    if constexpr (std::endian::native == std::endian::little) key = __builtin_bswap64(key);
    return key;
  }
  for (std::size_t i = 0; i < rest; ++i) key |= std::uint64_t{p[i]} << (56 - 8 * i);
  return key;
}

// Sorts bucket by bucket: every entry goes to the bucket that `bucketOf`
// names (0 to buckets - 1), the buckets in ascending order, swapped into
// place without a second array. `bounds[b]` is where bucket b starts,
// `bounds[buckets]` the number of entries.
template <typename BucketOf>
void Distribute(LineEntry* first, LineEntry* last, unsigned buckets, BucketOf bucketOf, std::uint32_t* bounds) {
  std::uint32_t next[256] = {};
  for (const LineEntry* p = first; p < last; ++p) ++next[bucketOf(*p)];
  bounds[0] = 0;
  for (unsigned b = 0; b < buckets; ++b) {
    bounds[b + 1] = bounds[b] + next[b];
    next[b] = bounds[b];
  }
  for (unsigned b = 0; b < buckets; ++b) {
    while (next[b] < bounds[b + 1]) {
      LineEntry e = first[next[b]];
      for (unsigned to = bucketOf(e); to != b; to = bucketOf(e)) std::swap(e, first[next[to]++]);
      first[next[b]++] = e;
    }
  }
}

struct Part {
  LineEntry* first;
  LineEntry* last;
  std::size_t depth;
};

// The parts of one sort that wait for a thread, and the threads that take
// them. Whoever sorts a part may split it into more parts; the sort is done
// when no part is open.
class Parts {
 public:
  Parts(const char* text, unsigned helpers) : text_(text) {
    for (unsigned i = 0; i < helpers; ++i) {
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // fewer threads: the others sort what is left
      }
    }
  }
  Parts(const Parts&) = delete;
  Parts& operator=(const Parts&) = delete;
  ~Parts() {
    {
      const std::lock_guard hold(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  void Add(const Part& part) {
    {
      const std::lock_guard hold(mutex_);
      waiting_.push_back(part);
      ++open_;
    }
    changed_.notify_one();
  }
  // The calling thread, once it has split the whole into parts: sorts
  // parts too, until every part is sorted.
  void Finish() {
    {
      const std::lock_guard hold(mutex_);
      --open_;
    }
    changed_.notify_all();
    Work();
  }

 private:
  void Work();

  const char* text_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Part> waiting_;
  std::size_t open_ = 1;  // parts waiting or being sorted; at first the whole
  bool stop_ = false;     // the sort was left on an error
  std::vector<std::thread> threads_;
};

class Sorter {
 public:
  Sorter(const char* text, Parts* parts) : text_(text), parts_(parts) {}

  // Sorts lines that are equal up to `depth` and longer than that.
  void Sort(LineEntry* first, LineEntry* last, std::size_t depth) {
    // Keys are read from lines all over the text: the next lines' bytes are
    // asked for ahead.
    constexpr std::ptrdiff_t kAhead = 8;
    for (LineEntry* p = first; p < last; ++p) {
      if (last - p > kAhead) __builtin_prefetch(text_ + p[kAhead].at + depth);
      p->key = WindowAt(text_, *p, depth);
    }
    SortByKeys(first, last, depth);
  }

  // The same, with the keys holding the windows at `depth` already.
  void SortByKeys(LineEntry* first, LineEntry* last, std::size_t depth) {
    const std::ptrdiff_t n = last - first;
    if (n < 2) return;
    if (n < kCompareBelow) {
      std::sort(first, last, [&](const LineEntry& a, const LineEntry& b) { return Less(a, b, depth); });
      return;
    }
    if (parts_ != nullptr && n <= kPartLines) {
      Sorter(text_, nullptr).SortByKeys(first, last, depth);
      return;
    }
    // Buckets by the first byte of the window in which the keys differ:
    // the bytes that all of them share need no pass.
    const std::uint64_t any = first->key;
    std::uint64_t differ = 0;
    for (const LineEntry* p = first; p < last; ++p) differ |= p->key ^ any;
    if (differ == 0) {
      SortEqualKeys(first, last, depth);
      return;
    }
    const int shift = 56 - (std::countl_zero(differ) & ~7);
    std::uint32_t bounds[257];
    Distribute(first, last, 256, [shift](const LineEntry& e) { return static_cast<unsigned>(e.key >> shift) & 0xFF; },
               bounds);
    for (unsigned b = 0; b < 256; ++b) {
      LineEntry* const from = first + bounds[b];
      LineEntry* const to = first + bounds[b + 1];
      // Another thread may take a bucket of some size, and split it on.
      if (parts_ != nullptr && to - from >= kCompareBelow) {
        parts_->Add({from, to, depth});
      } else {
        SortByKeys(from, to, depth);
      }
    }
  }

 private:
  // Lines whose windows at `depth` are equal: those that end in the window
  // are equal to the others that end where they do, and come before the
  // longer ones, which the bytes after the window sort.
  void SortEqualKeys(LineEntry* first, LineEntry* last, std::size_t depth) {
    std::uint32_t bounds[kWindow + 2];
    Distribute(first, last, kWindow + 1, [depth](const LineEntry& e) { return Reach(e, depth) - 1; }, bounds);
    Sort(first + bounds[kWindow], last, depth + kWindow);
  }

  // The line's bytes from `depth` on, counted up to one past the window.
  static unsigned Reach(const LineEntry& e, std::size_t depth) {
    return static_cast<unsigned>(std::min(e.size - depth, kWindow + 1));
  }

  // Whole lines, whose keys hold their windows at `depth`.
  bool Less(const LineEntry& a, const LineEntry& b, std::size_t depth) const {
    if (a.key != b.key) return a.key < b.key;
    const unsigned ra = Reach(a, depth), rb = Reach(b, depth);
    if (ra <= kWindow || rb <= kWindow) return ra < rb;
    const std::size_t from = depth + kWindow;
    const int c = std::memcmp(text_ + a.at + from, text_ + b.at + from, std::min(a.size, b.size) - from);
    return c != 0 ? c < 0 : a.size < b.size;
  }

  const char* text_;
  Parts* parts_;
};

void Parts::Work() {
  std::unique_lock hold(mutex_);
  for (;;) {
    changed_.wait(hold, [&] { return !waiting_.empty() || open_ == 0 || stop_; });
    if (stop_ || waiting_.empty()) return;
    const Part part = waiting_.back();
    waiting_.pop_back();
    hold.unlock();
    Sorter(text_, this).SortByKeys(part.first, part.last, part.depth);
    hold.lock();
    if (--open_ == 0) changed_.notify_all();
  }
}

}  // namespace

void SortLineEntries(const char* text, LineEntry* first, LineEntry* last, unsigned threads) {
  if (threads < 2 || last - first < 4 * kPartLines) {
    Sorter(text, nullptr).Sort(first, last, 0);
    return;
  }
  Parts parts(text, threads - 1);
  Sorter(text, &parts).Sort(first, last, 0);
  parts.Finish();
}

unsigned SortThreads(std::size_t sortsAtOnce) {
  const std::size_t each = std::thread::hardware_concurrency() / std::max<std::size_t>(1, sortsAtOnce);
  return static_cast<unsigned>(std::clamp<std::size_t>(each, 1, 4));
}

}  // namespace talverin
