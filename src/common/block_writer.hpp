// Writing a file a block at a time from a thread of its own.
//
// BlockWriter takes a block and writes it whole to its file while the
// caller fills the next one; only where file calls may run aside
// (FileCallsMayRunAside). A failed write is thrown at the caller's next
// hand-over or wait, and no block is written after it, so a run ends as a
// write made in place would end it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>

#include "common/fs.hpp"

namespace talverin {

class BlockWriter {
 public:
  BlockWriter();
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;
  ~BlockWriter();

  // Waits for the block before, then hands over `size` bytes at `data` to
  // be written to `file`; both stay untouched until the next Write or Wait.
  void Write(File& file, const char* data, std::size_t size);
  // Until the last block handed over is written; its failure is thrown.
  void Wait();
  // The same on the way out of an error: the file is about to be closed,
  // and the first error is the one on its way.
  void Settle() noexcept;

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable changed_;
  File* file_ = nullptr;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  bool busy_ = false;
  bool stop_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace talverin
