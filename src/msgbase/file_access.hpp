// How every message-base format touches its files.
//
// Other programs (tossers, BBS software) may have the same message base open
// at the same time, so shared opens, reads and writes are retried while the
// other side holds the file, and byte-range locks are retried with a pause.
// All calls go through Fs() and return a 16-bit code: 0 for success, else
// the errno of the failing call, 100 for a read past the end of a file or
// 101 for a write that stored nothing.
//
// Open modes follow the sharing modes the formats name: read-only and
// read/write opens share freely; the deny-write open also holds an
// open-file-description write lock on the whole file for as long as the
// file is open, which keeps other deny-write openers out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/file_error.hpp"
#include "common/fs.hpp"

namespace talverin::msgbase {

enum class OpenMode : std::uint8_t {
  kReadDenyNone = 0x40,
  kReadWriteDenyNone = 0x42,
  kReadWriteDenyWrite = 0x22,
};

enum class Creation {
  kExisting,  // the file must exist
  kOpenOrCreate,
  kNew,  // the file must not exist yet
};

// Retrying opens, reads and writes give up after this many attempts.
inline constexpr int kShareAttempts = 150;
// The pause between two attempts to take a byte-range lock.
inline constexpr int kLockPauseMs = 100;

// The codes of a read past the end and of a write that stored nothing are
// the run's own file-error codes (common/file_error.hpp), as 16-bit codes.
inline constexpr std::uint16_t kReadPastEndCode = kReadPastEnd;
inline constexpr std::uint16_t kWriteFailedCode = kWriteFailed;
// ReadFileAt: the file does not exist.
inline constexpr std::uint16_t kNoSuchFileCode = 8888;
// ExtendFile: no room for its buffer.
inline constexpr std::uint16_t kNoBufferCode = 10;

// Whether an errno says that another program holds the file or region.
bool IsSharingConflict(int err);
// Whether an errno says that the file system has no byte-range locks; a
// lock is then taken as granted.
bool LocksUnsupported(int err);

// An open message-base file that closes itself.
class AreaFile {
 public:
  AreaFile() = default;
  AreaFile(AreaFile&& other) noexcept;
  AreaFile& operator=(AreaFile&& other) noexcept;
  AreaFile(const AreaFile&) = delete;
  AreaFile& operator=(const AreaFile&) = delete;
  ~AreaFile();

  // With `retry` the open is tried again at once while another program
  // holds the file, up to kShareAttempts in all.
  std::uint16_t Open(const std::string& path, OpenMode mode, bool retry = true,
                     Creation creation = Creation::kExisting);
  // Creates and opens (read/write) a file under a unique name made from
  // `nameTemplate`, which ends in XXXXXX and then holds the name.
  std::uint16_t CreateUnique(std::string& nameTemplate);
  // A file without a name in `directory`, read/write; its path() is the
  // directory until LinkAs names it.
  std::uint16_t OpenUnnamed(const std::string& directory);
  // Names the unnamed file `path`; EEXIST when any entry has that name.
  std::uint16_t LinkAs(const std::string& path);
  std::uint16_t Close();
  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  std::uint16_t Seek(std::int64_t offset);
  std::int64_t position() const { return pos_; }
  // Exactly n bytes at the current offset (100 when the file ends first).
  std::uint16_t Read(void* buf, std::size_t n, bool retry = false);
  // Up to n bytes; `got` tells how many.
  std::uint16_t ReadSome(void* buf, std::size_t n, std::size_t& got, bool retry = false);
  std::uint16_t Write(const void* buf, std::size_t n, bool retry = false);
  std::uint16_t ReadAt(std::int64_t offset, void* buf, std::size_t n, bool retry = false);
  std::uint16_t WriteAt(std::int64_t offset, const void* buf, std::size_t n, bool retry = false);
  // The size in bytes, or a negative errno.
  std::int64_t Size();
  // Cuts (or grows) the file to `size` bytes.
  std::uint16_t Truncate(std::int64_t size);
  // Forces the file's data to disk.
  std::uint16_t Sync();
  // Has the disk take the bytes below `end` while the writer goes on
  // (WritebackAside); Sync then waits for less. Sync and Close wait for
  // the writeback's thread first.
  void StartWriteback(std::int64_t end);

  // Exclusive lock of a byte range, retried while another program holds it
  // (up to kShareAttempts, kLockPauseMs after each failed attempt).
  std::uint16_t Lock(std::int64_t start, std::int64_t length);
  // Not retried.
  std::uint16_t Unlock(std::int64_t start, std::int64_t length);

 private:
  int fd_ = -1;
  std::int64_t pos_ = 0;
  std::string path_;
  std::unique_ptr<WritebackAside> writeback_;
};

// Reads n bytes at an offset of a file that is opened read-only for the
// purpose; kNoSuchFileCode when the file does not exist.
std::uint16_t ReadFileAt(const std::string& name, std::int64_t offset, void* buf, std::size_t n);
// Writes n bytes at an offset, creating the file when it does not exist;
// nothing is written when n is 0.
std::uint16_t WriteFileAt(const std::string& name, std::int64_t offset, const void* buf,
                          std::size_t n);
// Appends zero bytes in blocks of 8000 until the file holds at least `size`
// bytes (created when missing).
std::uint16_t ExtendFile(const std::string& name, std::int64_t size);

// A name in `directory` ("" = the current directory) that no file had:
// a file is created under a unique name, closed and deleted again. Empty
// when any of the three steps fails; the file made is removed all the same.
// The name has no extension, so no *.MSG scanner ever takes it for a
// message.
std::string UniqueFileName(const std::string& directory);

}  // namespace talverin::msgbase
