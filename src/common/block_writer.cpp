/*
 * Caller and writing thread share one block slot guarded by a mutex: busy_ is set at hand-over and
 * cleared once the write ends, and both sides sleep on the same condition variable.
 */
#include "common/block_writer.hpp"

#include <utility>

namespace talverin {

// thread_ is declared last, so the mutex and flags exist before Work uses them.
BlockWriter::BlockWriter() : thread_([this] { Work(); }) {}

BlockWriter::~BlockWriter() {
  {
    const std::lock_guard hold(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BlockWriter::Write(File& file, const char* data, std::size_t size) {
  Wait();
  {
    const std::lock_guard hold(mutex_);
    file_ = &file;
    data_ = data;
    size_ = size;
    busy_ = true;
  }
  changed_.notify_all();
}

void BlockWriter::Wait() {
  std::unique_lock hold(mutex_);
  changed_.wait(hold, [&] { return !busy_; });
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void BlockWriter::Settle() noexcept {
  std::unique_lock hold(mutex_);
  changed_.wait(hold, [&] { return !busy_; });
  failure_ = nullptr;
}

void BlockWriter::Work() {
  std::unique_lock hold(mutex_);
  for (;;) {
    changed_.wait(hold, [&] { return busy_ || stop_; });
    // Testing busy_ rather than stop_ lets a block handed over just before destruction still be
    // written.
    if (!busy_) return;
    hold.unlock();
    std::exception_ptr failure;
    try {
      file_->WriteAll(data_, size_);
    } catch (...) {
      failure = std::current_exception();
    }
    hold.lock();
    failure_ = failure;
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace talverin
