/*
 * Passes a file's lines through a handler on a second thread while the calling thread does the
 * reading and writing. Blocks go round a ring of slots: Run fills them and hands them over, Work
 * handles them in order, and WriteOutput waits for a slot's result before the slot is refilled.
 * The counts handed_ and done_, kept under one mutex, tell each side how far the other has come.
 * Without a second thread, RunHere does the same steps in turn.
 */
#include "common/read_ahead.hpp"

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace talverin {

namespace {

static_assert(kMaxLine <= 255, "a line's length is kept in one byte");
static_assert(kReadAheadBlocks >= 2, "a block is filled while another is handled");

constexpr std::size_t kBlockBytes = 256 * 1024;

// Lines lie end to end, each as one length byte and then its text: "ab" takes three bytes, 2, 'a'
// and 'b'.
struct Block {
  std::unique_ptr<char[]> bytes{new char[kBlockBytes]};
  std::size_t size = 0;
  bool last = false;
};

// Fills `b` with whole lines of `in`; false when the end of `in` was reached.
bool Fill(LineReader& in, Block& b) {
  b.size = 0;
  std::string_view line;
  // Room for the longest line is checked before reading, since a line already taken from the
  // reader would be lost if it did not fit.
  while (b.size + 1 + kMaxLine <= kBlockBytes) {
    if (!in.Next(line)) return false;
    b.bytes[b.size] = static_cast<char>(line.size());
    std::memcpy(b.bytes.get() + b.size + 1, line.data(), line.size());
    b.size += 1 + line.size();
  }
  return true;
}

class ReadAhead {
 public:
  explicit ReadAhead(LineHandler& handler) : handler_(handler) {
    try {
      worker_ = std::thread([this] { Work(); });
    } catch (const std::system_error&) {
      // No second thread to be had: the blocks are handled here in turn.
    }
  }
  ~ReadAhead() {
    if (!worker_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  void Run(LineReader& in, TextWriter& out, const std::function<void()>& atEnd) {
    if (!worker_.joinable()) return RunHere(in, out, atEnd);
    std::uint64_t k = 0;
    for (bool more = true; more; ++k) {
      // Block k takes the slot of block k - kReadAheadBlocks, whose output
      // goes to the file first.
      if (k >= kReadAheadBlocks) WriteOutput(k - kReadAheadBlocks, out);
      more = Fill(in, blocks_[k % kReadAheadBlocks]);
      if (!more) atEnd();
      Hand(k, !more);
    }
    // After 6 blocks with 4 slots the loop has written blocks 0 and 1, so 2 to 5 remain; after 3
    // blocks, all of them do.
    for (std::uint64_t j = k > kReadAheadBlocks ? k - kReadAheadBlocks : 0; j < k; ++j) WriteOutput(j, out);
  }

 private:
  // The same steps in turn, the slots taken in the same order.
  void RunHere(LineReader& in, TextWriter& out, const std::function<void()>& atEnd) {
    Block& b = blocks_[0];
    bool more = true;
    for (std::uint64_t k = 0; more; ++k) {
      more = Fill(in, b);
      if (!more) atEnd();
      LineBlock lines(b.bytes.get(), b.size);
      out.Raw(handler_.Handle(k % kReadAheadBlocks, lines, !more));
    }
  }

  void Hand(std::uint64_t k, bool last) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      blocks_[k % kReadAheadBlocks].last = last;
      handed_ = k + 1;
    }
    changed_.notify_all();
  }

  void WriteOutput(std::uint64_t j, TextWriter& out) {
    std::string_view bytes;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return done_ > j || error_; });
      if (error_) std::rethrow_exception(error_);
      // The view can be used after unlocking, because this slot is not handed over again until its
      // output is written.
      bytes = outputs_[j % kReadAheadBlocks];
    }
    out.Raw(bytes);
  }

  void Work() {
    for (std::uint64_t j = 0;; ++j) {
      const std::size_t slot = j % kReadAheadBlocks;
      bool last;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || handed_ > j; });
        if (stop_) return;
        last = blocks_[slot].last;
      }
      std::string_view made;
      std::exception_ptr error;
      try {
        LineBlock lines(blocks_[slot].bytes.get(), blocks_[slot].size);
        made = handler_.Handle(slot, lines, last);
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        outputs_[slot] = made;
        if (error) {
          error_ = error;
        } else {
          done_ = j + 1;
        }
      }
      changed_.notify_all();
      // After an error no further block is handled, and the calling thread's next WriteOutput
      // throws it.
      if (error || last) return;
    }
  }

  LineHandler& handler_;
  Block blocks_[kReadAheadBlocks];
  std::string_view outputs_[kReadAheadBlocks];
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t handed_ = 0, done_ = 0;
  bool stop_ = false;
  std::exception_ptr error_;
  std::thread worker_;
};

}  // namespace

void HandleLinesAhead(LineReader& in, TextWriter& out, LineHandler& handler,
                      const std::function<void()>& atEnd) {
  // If Run throws, the destructor of ahead stops and joins the thread first, so the handler is no
  // longer in use when the caller gets the error.
  ReadAhead ahead(handler);
  ahead.Run(in, out, atEnd);
}

}  // namespace talverin
