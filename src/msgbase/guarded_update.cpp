/*
 * Makes changes to several open files that can be taken back together. Rewrite and Append save
 * what they are about to overwrite and note each file's first size; Commit syncs the files and
 * forgets the saved bytes, while Rollback writes them back, cuts the files to their first sizes
 * and removes the new ones. Files are held by address, so each AreaFile must outlive this object
 * and stay where it is.
 */
#include "msgbase/guarded_update.hpp"

#include <algorithm>
#include <cerrno>

#include "common/fs.hpp"

namespace talverin::msgbase {

// Leaving early, or after a failed Commit, undoes the changes. The result is lost here; a caller
// who needs it calls Rollback itself.
GuardedUpdate::~GuardedUpdate() {
  if (!committed_) Rollback();
}

GuardedUpdate::Tracked* GuardedUpdate::Find(AreaFile& file) {
  for (Tracked& t : files_) {
    if (t.file == &file) return &t;
  }
  return nullptr;
}

std::uint16_t GuardedUpdate::Track(AreaFile& file) {
  // A second call keeps the first size, the one Rollback goes back to.
  if (Find(file) != nullptr) return 0;
  std::int64_t size = file.Size();
  if (size < 0) return static_cast<std::uint16_t>(-size);
  files_.push_back({&file, size, false, false});
  return 0;
}

void GuardedUpdate::AddNewFile(std::string path) { newFiles_.push_back(std::move(path)); }

std::uint16_t GuardedUpdate::Rewrite(AreaFile& file, std::int64_t offset, const void* buf,
                                     std::size_t n) {
  if (offset < 0) return EINVAL;
  if (std::uint16_t code = Track(file); code != 0) return code;
  Tracked& t = *Find(file);
  // Only bytes within the first size need saving, as Rollback cuts off the rest. In a file of 100
  // bytes, writing 20 at 90 saves 90 to 99; writing at 100 saves nothing.
  std::int64_t end = std::min(t.size, offset + static_cast<std::int64_t>(n));
  if (end > offset) {
    if (std::uint16_t code = SaveOldBytes(file, offset, end - offset); code != 0) return code;
  }
  // Set before the write, because one that fails may already have changed part of the range.
  t.dirty = true;
  t.touched = true;
  return file.WriteAt(offset, buf, n);
}

std::uint16_t GuardedUpdate::SaveOldBytes(AreaFile& file, std::int64_t offset, std::int64_t length) {
  const std::size_t block = TextBlockSize();
  const auto n = static_cast<std::size_t>(length);
  // Small pieces stay in memory while their sum fits one text block. Anything that would exceed it
  // goes to kept_ piece by piece, so a long range never needs a buffer of its full length.
  if (held_ + n <= block) {
    Saved s{&file, offset, std::vector<char>(n)};
    if (std::uint16_t code = file.ReadAt(offset, s.bytes.data(), n); code != 0) return code;
    held_ += n;
    saved_.push_back(std::move(s));
    return 0;
  }
  Saved s{&file, offset, {}, kept_.size(), length};
  std::vector<char> piece(std::min(block, n));
  for (std::int64_t done = 0; done < length;) {
    const auto m = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(piece.size()), length - done));
    if (std::uint16_t code = file.ReadAt(offset + done, piece.data(), m); code != 0) return code;
    kept_.Append(std::string_view(piece.data(), m));
    if (kept_.error() != 0) return kept_.error();
    done += static_cast<std::int64_t>(m);
  }
  // Entered only once the whole range is kept, so Rollback never meets half an entry.
  saved_.push_back(std::move(s));
  return 0;
}

std::uint16_t GuardedUpdate::PutBack(const Saved& saved) {
  if (!saved.file->is_open()) return 0;
  if (saved.keptAt < 0) return saved.file->WriteAt(saved.offset, saved.bytes.data(), saved.bytes.size());
  std::vector<char> piece(std::min<std::int64_t>(static_cast<std::int64_t>(TextBlockSize()), saved.length));
  for (std::int64_t done = 0; done < saved.length;) {
    const auto m = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(piece.size()), saved.length - done));
    if (std::uint16_t code = kept_.ReadAt(saved.keptAt + done, piece.data(), m); code != 0) return code;
    if (std::uint16_t code = saved.file->WriteAt(saved.offset + done, piece.data(), m); code != 0) return code;
    done += static_cast<std::int64_t>(m);
  }
  return 0;
}

std::uint16_t GuardedUpdate::Append(AreaFile& file, const void* buf, std::size_t n) {
  if (std::uint16_t code = Track(file); code != 0) return code;
  std::int64_t size = file.Size();
  if (size < 0) return static_cast<std::uint16_t>(-size);
  // Uses the present size, not the first one, so repeated appends follow one another.
  return Rewrite(file, size, buf, n);
}

std::uint16_t GuardedUpdate::Sync(AreaFile& file) {
  Tracked* t = Find(file);
  std::uint16_t code = file.Sync();
  // Spares Commit a second sync; a later Rewrite marks the file again. `touched` stays set, so
  // Rollback still covers the file.
  if (code == 0 && t != nullptr) t->dirty = false;
  return code;
}

std::uint16_t GuardedUpdate::Commit() {
  for (Tracked& t : files_) {
    if (!t.dirty) continue;
    // A failure returns with committed_ still false and the old bytes still held, so everything
    // can be undone.
    if (std::uint16_t code = t.file->Sync(); code != 0) return code;
    t.dirty = false;
  }
  committed_ = true;
  saved_.clear();
  held_ = 0;
  kept_.Discard();
  newFiles_.clear();
  return 0;
}

std::uint16_t GuardedUpdate::Rollback() {
  std::uint16_t first = 0;
  auto keep = [&first](std::uint16_t code) {
    if (first == 0) first = code;
  };
  // Newest first, as ranges may overlap: a byte changed from A to B to C was saved as A, then B,
  // and must end as A.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) keep(PutBack(*it));
  for (Tracked& t : files_) {
    if (!t.touched || !t.file->is_open()) continue;
    if (t.file->Size() != t.size) keep(t.file->Truncate(t.size));
    keep(t.file->Sync());
  }
  for (const std::string& path : newFiles_) {
    int r = Fs().Remove(path);
    // A new file that was never made, or is already gone, is no failure.
    if (r < 0 && r != -ENOENT) keep(static_cast<std::uint16_t>(-r));
  }
  saved_.clear();
  held_ = 0;
  kept_.Discard();
  files_.clear();
  newFiles_.clear();
  // Keeps the destructor from undoing a second time.
  committed_ = true;
  return first;
}

}  // namespace talverin::msgbase
