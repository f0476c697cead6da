// A binary file read and written through one in-memory window of fixed size,
// for formats that write many small fields at scattered offsets.
//
// The first failure is kept: every later operation fails too, and Close
// reports it, so a message whose buffer could not be written back is never
// taken for a complete one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/file_access.hpp"

namespace talverin::msgbase {

class BufferedFile {
 public:
  explicit BufferedFile(std::size_t bufferSize);
  // Writes a changed window back (errors are lost here: call Close to
  // learn of them) and closes.
  ~BufferedFile();

  // Opens the file when it exists, else creates it; with Creation::kNew
  // the file must not exist.
  bool Open(const std::string& name, OpenMode mode, Creation creation = Creation::kOpenOrCreate);
  // Writes the window back when it was changed, forces the data to disk
  // when `sync` is set, and closes.
  bool Close(bool sync = false);
  bool is_open() const { return file_.is_open(); }
  const std::string& path() const { return file_.path(); }

  bool Seek(std::int64_t offset);
  std::int64_t position() const { return start_ + static_cast<std::int64_t>(pos_); }
  // Exactly n bytes from the current offset.
  bool Read(void* buf, std::size_t n);
  bool Write(const void* buf, std::size_t n);
  // The size including what the window holds beyond the file's end; -1
  // when unknown.
  std::int64_t Size();

  // Writes a changed window back now.
  bool Flush();

  // The first error since Open (0 when none).
  std::uint16_t error() const { return error_; }

 private:
  bool Fail(std::uint16_t code);
  bool WriteBack();
  bool Load(std::int64_t offset);

  AreaFile file_;
  std::vector<char> buf_;
  std::int64_t start_ = 0;  // file offset of buf_[0]
  std::size_t valid_ = 0;   // bytes of buf_ that hold file contents
  std::size_t pos_ = 0;     // current offset within buf_
  bool dirty_ = false;
  std::uint16_t error_ = 0;
};

}  // namespace talverin::msgbase
