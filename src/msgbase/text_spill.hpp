// Where the text of a message being built goes once it outgrows the
// draft's buffer (MsgDraft's SpillText), for the formats that write the
// text into their base only when the message is saved.
//
// The spill file is made under a unique name in the current directory and
// its name removed at once: the open file serves the save, and nothing is
// left behind whatever way the program ends. SaveMessage reads the text
// back a block at a time (Replay), so a report of many megabytes is posted
// in a few blocks of memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "msgbase/file_access.hpp"

namespace talverin::msgbase {

class TextSpill {
 public:
  TextSpill() = default;
  TextSpill(const TextSpill&) = delete;
  TextSpill& operator=(const TextSpill&) = delete;
  ~TextSpill() { Discard(); }

  // Appends a block; the first one makes the file. The first failure is
  // kept, and the blocks after it are dropped: a save must then fail, as
  // it would store a text with a piece missing.
  void Append(std::string_view block);
  // Closes the file (removing its name when that failed at first) and
  // starts again empty, error cleared.
  void Discard();

  std::uint16_t error() const { return error_; }
  // The bytes spilled so far.
  std::int64_t size() const { return size_; }

  // Gives the spilled text and then `rest` to `sink`, in order, a block at
  // a time (never an empty one); stops at the first failed read or the
  // first non-zero code of `sink` and returns it.
  std::uint16_t Replay(std::string_view rest,
                       const std::function<std::uint16_t(std::string_view block)>& sink);

 private:
  AreaFile file_;
  // The file's name only while it could not be removed yet.
  std::string name_;
  std::int64_t size_ = 0;
  std::uint16_t error_ = 0;
};

// Gathers what a save writes of a message (a header, the text's blocks, an
// end mark) and hands it to `write` in pieces of TextBlockSize() or more:
// a message of a few lines is still one write, a long one a write per
// block, never one per character.
class BlockWriter {
 public:
  using Write = std::function<std::uint16_t(std::string_view bytes)>;
  explicit BlockWriter(Write write) : write_(std::move(write)) {}

  // Writes when a block is full; the first failure is returned, and again
  // by every later call.
  std::uint16_t Add(std::string_view bytes);
  // Writes what is gathered.
  std::uint16_t Finish();

 private:
  Write write_;
  std::string gathered_;
  std::uint16_t error_ = 0;
};

}  // namespace talverin::msgbase
