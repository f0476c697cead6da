#include "reports/report_lines.hpp"

#include <system_error>
#include <utility>

#include "common/fs.hpp"

namespace talverin::reports {

ReportLines::ReportLines(TextWriter out)
    : out_(std::move(out)), aside_(FileCallsMayRunAside() && std::thread::hardware_concurrency() > 1) {
  // Room for the longest line beyond a full block, so that the block is
  // not moved while it fills.
  block_.reserve(kBlock + 4096);
}

ReportLines::~ReportLines() { StopWriting(); }

void ReportLines::Hand() {
  if (aside_ && !writer_.joinable()) {
    // A report of one block never starts a thread; one that cannot be
    // started leaves the writing here.
    try {
      writer_ = std::thread([this] { WriteHanded(); });
    } catch (const std::system_error&) {
    }
  }
  if (!writer_.joinable()) {
    out_.Raw(block_);
    block_.clear();
    return;
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !haveHanded_ || writeError_; });
  if (writeError_) {
    lock.unlock();
    StopWriting();
    std::rethrow_exception(writeError_);
  }
  // The buffer coming back was written and emptied by the writing thread.
  block_.swap(handed_);
  haveHanded_ = true;
  lock.unlock();
  changed_.notify_all();
  block_.clear();
}

void ReportLines::WriteHanded() {
  std::string writing;
  for (;;) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return haveHanded_ || stopping_; });
    if (!haveHanded_) return;
    writing.swap(handed_);
    haveHanded_ = false;
    lock.unlock();
    changed_.notify_all();
    try {
      out_.Raw(writing);
    } catch (...) {
      lock.lock();
      writeError_ = std::current_exception();
      lock.unlock();
      changed_.notify_all();
      return;
    }
    writing.clear();
  }
}

void ReportLines::StopWriting() {
  if (!writer_.joinable()) return;
  {
    const std::lock_guard hold(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

void ReportLines::Close() {
  StopWriting();
  if (writeError_) std::rethrow_exception(writeError_);
  out_.Raw(block_);
  block_.clear();
  out_.Close();
}

void ReportLines::Abandon() {
  StopWriting();
  if (writeError_) std::rethrow_exception(writeError_);
}

}  // namespace talverin::reports
