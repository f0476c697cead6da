// Work cut into numbered pieces that a few threads make at once, while the
// caller takes the pieces in their order: a pass over a large file whose
// output must come out as one thread would have made it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace talverin {

class OrderedWork {
 public:
  // Pieces 0 to count - 1. A piece is made in slot k % window (the caller's
  // storage for it), and only once the piece `window` before it is taken,
  // so at most `window` pieces are held at a time.
  // `worker` (below the number of threads) tells the thread, for state a
  // thread keeps from one piece to the next.
  using Make = std::function<void(std::size_t piece, std::size_t slot, unsigned worker)>;
  using Take = std::function<void(std::size_t piece, std::size_t slot)>;

  // Starts up to `threads` threads running `make`; fewer when the system
  // gives fewer.
  OrderedWork(std::size_t count, unsigned threads, std::size_t window, Make make);
  // Stops the threads after the pieces they are making.
  ~OrderedWork();
  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;

  // Whether any thread runs: without one, nothing is made.
  bool Running() const { return !threads_.empty(); }

  // Calls take for every piece in order, each once it is made. What `make`
  // threw for a piece is thrown here at its turn, after the pieces before
  // it are taken.
  void TakeInOrder(const Take& take);

 private:
  struct Slot {
    bool made = false;
    std::exception_ptr failure;
  };
  void Work(unsigned worker);

  const std::size_t count_;
  const Make make_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable made_;  // a piece is made
  std::condition_variable room_;  // a piece is taken, or the work stops
  std::size_t handed_ = 0;        // pieces handed to a thread
  std::size_t taken_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace talverin
