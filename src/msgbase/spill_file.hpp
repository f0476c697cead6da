// A work file for what a save must hold but not keep in memory: the text
// of a message being built once it outgrows the draft's buffer (MsgDraft's
// SpillText), for the formats that write the text into their base only
// when the message is saved, and the old bytes a guarded update saves
// beyond its memory budget.
//
// The file is made under a unique name in the current directory and its
// name removed at once: the open file serves the save, and nothing is left
// behind whatever way the program ends. A draft's spill lives as long as
// its text (until the next StartMessage or the area's end), so a save that
// failed and is tried again stores the whole text, never the buffered rest
// alone. A save reads the text back a block
// at a time (Replay), so a report of many megabytes is posted in a few
// blocks of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "msgbase/file_access.hpp"

namespace talverin::msgbase {

// The block in which a message's text moves between the draft, the spill
// file and the base, and a guarded update's budget of old bytes in memory:
// a report of many megabytes is posted in a few such blocks of memory, a
// few large writes each.
inline constexpr std::size_t kTextBlock = 256 * 1024;
// kTextBlock, or the block a test set.
std::size_t TextBlockSize();
// Tests that sweep faults through spills and block writes of small texts
// set a small block; 0 gives kTextBlock again.
void SetTextBlockForTesting(std::size_t bytes);

class SpillFile {
 public:
  SpillFile() = default;
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;
  ~SpillFile() { Discard(); }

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

  // Reads n bytes at `offset` of what was appended.
  std::uint16_t ReadAt(std::int64_t offset, void* buf, std::size_t n) {
    return file_.ReadAt(offset, buf, n);
  }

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
