/*
 * Worker threads claim piece numbers in turn under the mutex and make the pieces outside it.
 * TakeInOrder waits for each piece by number, takes it and frees its slot. Each freed slot lets
 * one more piece be claimed.
 */
#include "common/ordered_work.hpp"

#include <system_error>
#include <utility>

namespace talverin {

OrderedWork::OrderedWork(std::size_t count, unsigned threads, std::size_t window, Make make)
    : count_(count), make_(std::move(make)), slots_(window < 1 ? 1 : window) {
  for (unsigned t = 0; t < threads; ++t) {
    try {
      threads_.emplace_back([this, t] { Work(t); });
    } catch (const std::system_error&) {
      break;  // the threads made so far make every piece
    }
  }
}

OrderedWork::~OrderedWork() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  room_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void OrderedWork::Work(unsigned worker) {
  for (;;) {
    std::size_t piece;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // With a window of 3 and taken_ at 2, piece 4 may start, but piece 5 waits: its slot, 2,
      // still belongs to piece 2.
      room_.wait(lock, [&] { return stop_ || handed_ == count_ || handed_ < taken_ + slots_.size(); });
      if (stop_ || handed_ == count_) return;
      piece = handed_++;
    }
    Slot& slot = slots_[piece % slots_.size()];
    slot.failure = nullptr;
    try {
      make_(piece, piece % slots_.size(), worker);
    } catch (...) {
      slot.failure = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot.made = true;
    }
    made_.notify_one();  // the caller alone waits for it
  }
}

void OrderedWork::TakeInOrder(const Take& take) {
  for (std::size_t piece = 0; piece < count_; ++piece) {
    Slot& slot = slots_[piece % slots_.size()];
    {
      std::unique_lock<std::mutex> lock(mutex_);
      made_.wait(lock, [&] { return slot.made; });
    }
    if (slot.failure) std::rethrow_exception(slot.failure);
    take(piece, piece % slots_.size());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Cleared in the same locked step that frees the slot; left true, it would let the caller
      // take the slot's next piece before it is made.
      slot.made = false;
      ++taken_;
    }
    room_.notify_one();  // one slot is free
  }
}

}  // namespace talverin
