// The write lock of a message area: an exclusive byte-range lock (an OFD
// lock, so it belongs to the open file, not to the process) on the bytes
// the format names, taken with the retries every format uses, and counted,
// so that nested Lock/Unlock pairs of one area lock and unlock only once.
//
//   RegionLock lock_{0, 1};               // byte 0 of the header file
//   if (lock_.Acquire(headerFile_) != 0)  // retried while another program
//     return kLockNotObtained;            // holds it (AreaFile::Lock)
//   ...
//   lock_.Release();                      // the outermost level unlocks
//
// A format whose Lock must fail on a held lock (no nesting) checks held()
// first. Closing the file drops the lock with it: call Abandon then.
#pragma once

#include <cstdint>

#include "msgbase/file_access.hpp"

namespace talverin::msgbase {

class RegionLock {
 public:
  RegionLock(std::int64_t start, std::int64_t length) : start_(start), length_(length) {}
  RegionLock(const RegionLock&) = delete;
  RegionLock& operator=(const RegionLock&) = delete;
  // Unlocks when still held.
  ~RegionLock();

  // The first level locks the region of `file` (0, or the error of the
  // last attempt: the depth stays 0); deeper levels only count and must
  // name the same file.
  std::uint16_t Acquire(AreaFile& file);
  // Drops one level; the outermost unlocks and returns the unlock's
  // result. 0 when the lock was not held.
  std::uint16_t Release();
  // Forgets the lock without unlocking: its file was closed.
  void Abandon();

  bool held() const { return depth_ > 0; }
  int depth() const { return depth_; }

 private:
  std::int64_t start_;
  std::int64_t length_;
  AreaFile* file_ = nullptr;
  int depth_ = 0;
};

}  // namespace talverin::msgbase
