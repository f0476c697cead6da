/*
 * Maps nested Acquire and Release calls onto one file lock; file_ is set exactly while depth_ is
 * above zero.
 */
#include "msgbase/region_lock.hpp"

namespace talverin::msgbase {

RegionLock::~RegionLock() {
  // The AreaFile must outlive a held lock, as file_ does not own it.
  if (depth_ > 0 && file_ != nullptr && file_->is_open()) file_->Unlock(start_, length_);
}

std::uint16_t RegionLock::Acquire(AreaFile& file) {
  if (depth_ > 0) {
    ++depth_;
    return 0;
  }
  std::uint16_t code = file.Lock(start_, length_);
  if (code != 0) return code;
  file_ = &file;
  depth_ = 1;
  return 0;
}

std::uint16_t RegionLock::Release() {
  if (depth_ == 0) return 0;
  if (--depth_ > 0) return 0;
  AreaFile* file = file_;
  // Cleared first, so even a failed unlock leaves the lock not held.
  file_ = nullptr;
  return file->Unlock(start_, length_);
}

void RegionLock::Abandon() {
  depth_ = 0;
  file_ = nullptr;
}

}  // namespace talverin::msgbase
