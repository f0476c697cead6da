/*
 * Moves a file's data through a window in memory, so that transfers and seeks inside it need no
 * file access. When the offset leaves the window, WriteBack saves a changed one before Load
 * refills the buffer; the other order would lose the changes. Between calls pos_ never exceeds
 * valid_, nor valid_ the buffer size.
 */
#include "msgbase/buffered_file.hpp"

#include <cerrno>
#include <cstring>

namespace talverin::msgbase {

// A size of 0 becomes 1, since Write would loop forever on a buffer without room.
BufferedFile::BufferedFile(std::size_t bufferSize) : buf_(bufferSize == 0 ? 1 : bufferSize) {}

BufferedFile::~BufferedFile() {
  if (file_.is_open()) Close();
}

bool BufferedFile::Fail(std::uint16_t code) {
  if (error_ == 0) error_ = code;
  return false;
}

bool BufferedFile::Open(const std::string& name, OpenMode mode, Creation creation) {
  if (file_.is_open()) Close();
  error_ = 0;
  start_ = 0;
  valid_ = 0;
  pos_ = 0;
  dirty_ = false;
  std::uint16_t code = file_.Open(name, mode, true, creation);
  if (code != 0) return Fail(code);
  return Load(0);
}

bool BufferedFile::WriteBack() {
  if (!dirty_) return true;
  std::uint16_t code = file_.WriteAt(start_, buf_.data(), valid_);
  if (code != 0) return Fail(code);
  dirty_ = false;
  return true;
}

bool BufferedFile::Flush() {
  if (error_ != 0) return false;
  if (!file_.is_open()) return Fail(EBADF);
  return WriteBack();
}

bool BufferedFile::Load(std::int64_t offset) {
  std::size_t got = 0;
  std::uint16_t code = file_.Seek(offset);
  if (code == 0) code = file_.ReadSome(buf_.data(), buf_.size(), got);
  if (code != 0) return Fail(code);
  // A short read is no error: valid_ marks where the contents end, and 0 means nothing lies at
  // this offset.
  start_ = offset;
  valid_ = got;
  pos_ = 0;
  return true;
}

bool BufferedFile::Close(bool sync) {
  if (!file_.is_open()) return Fail(EBADF);
  // After an earlier error the changed window is dropped, but the file is still closed below.
  bool ok = error_ == 0 && WriteBack();
  if (ok && sync) {
    std::uint16_t code = file_.Sync();
    if (code != 0) ok = Fail(code);
  }
  std::uint16_t closed = file_.Close();
  if (closed != 0) ok = Fail(closed);
  return ok;
}

bool BufferedFile::Seek(std::int64_t offset) {
  if (error_ != 0) return false;
  if (!file_.is_open()) return Fail(EBADF);
  if (offset < 0) return Fail(EINVAL);
  // Within the window only up to the end of what it holds: a gap inside the
  // window would have no defined contents.
  if (offset >= start_ && offset <= start_ + static_cast<std::int64_t>(valid_) &&
      offset < start_ + static_cast<std::int64_t>(buf_.size())) {
    pos_ = static_cast<std::size_t>(offset - start_);
    return true;
  }
  // With a 100-byte window at offset 200 holding 30 bytes, a seek to 230 only moves pos_, while
  // 240 comes here.
  return WriteBack() && Load(offset);
}

bool BufferedFile::Read(void* buf, std::size_t n) {
  if (error_ != 0) return false;
  if (!file_.is_open()) return Fail(EBADF);
  char* out = static_cast<char*>(buf);
  while (n > 0) {
    if (pos_ == valid_) {
      std::int64_t next = position();
      if (!WriteBack() || !Load(next)) return false;
      // Nothing at the new offset means the file has ended; the caller's buffer may already be
      // partly filled.
      if (valid_ == 0) return Fail(kReadPastEndCode);
    }
    std::size_t k = std::min(n, valid_ - pos_);
    std::memcpy(out, buf_.data() + pos_, k);
    out += k;
    pos_ += k;
    n -= k;
  }
  return true;
}

bool BufferedFile::Write(const void* buf, std::size_t n) {
  if (error_ != 0) return false;
  if (!file_.is_open()) return Fail(EBADF);
  const char* in = static_cast<const char*>(buf);
  while (n > 0) {
    if (pos_ == buf_.size()) {
      std::int64_t next = position();
      if (!WriteBack() || !Load(next)) return false;
    }
    std::size_t k = std::min(n, buf_.size() - pos_);
    std::memcpy(buf_.data() + pos_, in, k);
    in += k;
    pos_ += k;
    n -= k;
    // Overwriting inside the contents leaves valid_ alone, so the bytes behind the new ones are
    // still written back.
    if (pos_ > valid_) valid_ = pos_;
    dirty_ = true;
  }
  return true;
}

std::int64_t BufferedFile::Size() {
  if (!file_.is_open()) return -1;
  std::int64_t size = file_.Size();
  if (size < 0) return -1;
  std::int64_t windowEnd = start_ + static_cast<std::int64_t>(valid_);
  // Unwritten bytes can reach past the end on disk: 1000 bytes there and a window ending at 1040
  // give 1040.
  return windowEnd > size ? windowEnd : size;
}

}  // namespace talverin::msgbase
