/*
 * Holds a long text in a temporary file and gathers small writes into large ones. Append extends
 * the file, and Replay hands its content to a sink, followed by the caller's unspilled rest; a
 * BlockWriter's Add can be that sink. A failed Append blocks the SpillFile until Discard, a failed
 * write blocks the BlockWriter for good.
 */
#include "msgbase/spill_file.hpp"

#include <algorithm>

#include "common/fs.hpp"

namespace talverin::msgbase {

namespace {
std::size_t testTextBlock = 0;
}  // namespace

std::size_t TextBlockSize() { return testTextBlock != 0 ? testTextBlock : kTextBlock; }
void SetTextBlockForTesting(std::size_t bytes) { testTextBlock = bytes; }

void SpillFile::Append(std::string_view block) {
  if (block.empty()) return;
  if (error_ == 0 && !file_.is_open()) {
    name_ = "tlvXXXXXX";
    error_ = file_.CreateUnique(name_);
    if (error_ != 0) {
      name_.clear();
      return;
    }
    // A failed removal counts as an error too, so nothing is written, and name_ stays set for
    // Discard to try again.
    const int removed = Fs().Remove(name_);
    if (removed < 0) error_ = static_cast<std::uint16_t>(-removed);
    if (removed == 0) name_.clear();
  }
  if (error_ != 0) return;
  error_ = file_.WriteAt(size_, block.data(), block.size());
  // Grows only after a full write, as it is both the next write offset and the end for Replay.
  if (error_ == 0) size_ += static_cast<std::int64_t>(block.size());
}

void SpillFile::Discard() {
  size_ = 0;
  error_ = 0;
  file_.Close();
  if (name_.empty()) return;
  Fs().Remove(name_);
  name_.clear();
}

std::uint16_t SpillFile::Replay(std::string_view rest,
                                const std::function<std::uint16_t(std::string_view block)>& sink) {
  if (error_ != 0) return error_;
  if (size_ > 0) {
    std::string block(TextBlockSize(), '\0');
    for (std::int64_t done = 0; done < size_;) {
      // The last read is cut to what is left: 600 KiB in blocks of 256 gives 256, 256 and 88.
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(
          static_cast<std::int64_t>(block.size()), size_ - done));
      if (std::uint16_t code = file_.ReadAt(done, block.data(), n); code != 0) return code;
      if (std::uint16_t code = sink(std::string_view(block.data(), n)); code != 0) return code;
      done += static_cast<std::int64_t>(n);
    }
  }
  return rest.empty() ? 0 : sink(rest);
}

std::uint16_t BlockWriter::Add(std::string_view bytes) {
  if (error_ != 0) return error_;
  const std::size_t block = TextBlockSize();
  // A whole block that comes alone is written as it is, not copied.
  if (gathered_.empty() && bytes.size() >= block) return error_ = write_(bytes);
  gathered_.append(bytes);
  // A write may exceed a block: 200 KiB gathered plus 100 KiB added goes out as 300.
  if (gathered_.size() < block) return 0;
  error_ = write_(gathered_);
  gathered_.clear();
  return error_;
}

// Must follow the last Add, or a tail shorter than a block is never written.
std::uint16_t BlockWriter::Finish() {
  if (error_ != 0 || gathered_.empty()) return error_;
  error_ = write_(gathered_);
  gathered_.clear();
  return error_;
}

}  // namespace talverin::msgbase
