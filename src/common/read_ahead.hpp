// Lines read ahead on one thread and handled on another.
//
// HandleLinesAhead reads the lines of a file (LineReader's lines) into
// blocks and hands each block to a handler on a second thread, while it
// reads the next ones; the bytes the handler made of a block are written to
// the output, block by block in order. Every file call is made on the
// calling thread, at points that the input alone decides: a fault injected
// into the nth call strikes the same call on every run. A handful of blocks
// are in flight at a time, so memory stays flat whatever the file's size.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "common/line_reader.hpp"

namespace talverin {

inline constexpr std::size_t kReadAheadBlocks = 4;

// The lines of one block, each a view that stays valid while the block is
// handled.
class LineBlock {
 public:
  LineBlock(const char* bytes, std::size_t size) : at_(bytes), end_(bytes + size) {}
  bool Next(std::string_view& line) {
    if (at_ == end_) return false;
    const std::size_t length = static_cast<unsigned char>(*at_++);
    line = std::string_view(at_, length);
    at_ += length;
    return true;
  }

 private:
  const char* at_;
  const char* end_;
};

class LineHandler {
 public:
  virtual ~LineHandler() = default;
  // Called on the second thread for each block, in order; `last` marks the
  // final one. `slot` (below kReadAheadBlocks) names the room the returned
  // bytes may live in: they are written before the same slot comes again.
  virtual std::string_view Handle(std::size_t slot, LineBlock& lines, bool last) = 0;
};

// Runs `handler` over the lines of `in` and writes what it returns to
// `out`. `atEnd` runs on the calling thread once the end of `in` has been
// read, before the last block is handed over. A file error, or an error of
// the handler, is thrown here once the second thread has stopped.
void HandleLinesAhead(LineReader& in, TextWriter& out, LineHandler& handler,
                      const std::function<void()>& atEnd);

}  // namespace talverin
