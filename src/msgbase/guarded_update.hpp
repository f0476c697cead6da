// A guarded update: the way every format's SaveMessage changes files that
// other programs read, so that a failed or interrupted save leaves the
// message base exactly as it was.
//
// Under the area's lock (RegionLock), SaveMessage
//
//   GuardedUpdate update;
//   update.Track(textFile_);          // sizes remembered now: data files
//   update.Track(headerFile_);        // first, then the files pointing in
//   if (auto e = update.Append(textFile_, text.data(), text.size())) return e;
//   if (auto e = update.Sync(textFile_)) return e;  // text on disk before
//   if (auto e = update.Rewrite(headerFile_, 0, hdr.data(), hdr.size())) return e;
//   return update.Commit();           // syncs the rest in tracking order
//
// and returns early on any error: the destructor of an uncommitted update
// puts back the old bytes of every rewritten region (newest first) and cuts
// every tracked file back to the size it had when tracked. A file created
// for the update (AddNewFile) is removed instead. Old bytes past a text
// block in all (a long message written over a free frame) are kept in a
// spill file instead of memory.
//
// The AreaFiles must outlive the update (area members, or locals declared
// before it). Errors are 16-bit codes as file_access.hpp gives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/file_access.hpp"
#include "msgbase/spill_file.hpp"

namespace talverin::msgbase {

class GuardedUpdate {
 public:
  GuardedUpdate() = default;
  GuardedUpdate(const GuardedUpdate&) = delete;
  GuardedUpdate& operator=(const GuardedUpdate&) = delete;
  // Rolls back unless committed (errors of the rollback are lost here:
  // call Rollback to learn them).
  ~GuardedUpdate();

  // Takes an open file into the update and remembers its size. Tracking
  // a file twice keeps the first size.
  std::uint16_t Track(AreaFile& file);
  // A file that did not exist before the update; a rollback removes it.
  void AddNewFile(std::string path);

  // Writes n bytes at `offset` of a tracked file (tracked now when it is
  // not yet), first saving the old bytes of the region that lie within its
  // size at tracking.
  std::uint16_t Rewrite(AreaFile& file, std::int64_t offset, const void* buf, std::size_t n);
  // Writes n bytes at the file's current end.
  std::uint16_t Append(AreaFile& file, const void* buf, std::size_t n);
  // Forces a tracked file to disk now (data before what points into it).
  std::uint16_t Sync(AreaFile& file);

  // Syncs every tracked file written since its last Sync, in tracking
  // order, and makes the update final. On an error nothing is final and
  // the error is returned: the destructor then rolls back.
  std::uint16_t Commit();
  bool committed() const { return committed_; }

  // Puts every saved region back, cuts every file back, removes new files
  // and syncs what it changed; the first error, 0 when all went back.
  // Nothing is left to undo afterwards.
  std::uint16_t Rollback();

 private:
  struct Tracked {
    AreaFile* file;
    std::int64_t size;
    bool dirty;    // written since its last sync
    bool touched;  // written at all: a rollback syncs it
  };
  // Old bytes of a region: in `bytes`, or `length` bytes at `keptAt` of
  // the spill file.
  struct Saved {
    AreaFile* file;
    std::int64_t offset;
    std::vector<char> bytes;
    std::int64_t keptAt = -1;
    std::int64_t length = 0;
  };
  Tracked* Find(AreaFile& file);
  std::uint16_t SaveOldBytes(AreaFile& file, std::int64_t offset, std::int64_t length);
  std::uint16_t PutBack(const Saved& saved);

  std::vector<Tracked> files_;
  std::vector<Saved> saved_;
  // The old bytes held in memory, and those past the budget.
  std::size_t held_ = 0;
  SpillFile kept_;
  std::vector<std::string> newFiles_;
  bool committed_ = false;
};

}  // namespace talverin::msgbase
