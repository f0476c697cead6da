#include "common/replacement.hpp"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "common/commit.hpp"
#include "common/file_error.hpp"
#include "common/text.hpp"

namespace talverin {

namespace {

// The new name is only safe once the directory is on disk too: a failure
// here is a file-error ending like any other, though the file is in place.
void SyncDirOrThrow(const std::string& dir) {
  int r = Fs().SyncDir(dir);
  if (r < 0) throw FileError(-r, "sync directory", dir.empty() ? "." : dir);
}

// The owner, group and mode of the file a replacement stands in for (or
// 0644 for a new file) go to the new file before it takes the name.
// fchown of a file to another owner needs root; a sysop's own run keeps
// its own user then.
void TakeOverOwnerAndMode(File& f, const FileStat& old) {
  if (old.exists) {
    int r = Fs().SetOwner(f.fd(), old.uid, old.gid);
    if (r < 0 && r != -EPERM) throw FileError(-r, "change the owner of", f.path());
  }
  int r = Fs().SetMode(f.fd(), old.exists ? old.mode : 0644);
  if (r < 0) throw FileError(-r, "change the mode of", f.path());
}

}  // namespace

void RewriteInPlace(const std::string& target, std::string_view contents) {
  int fd = Fs().Open(target, O_WRONLY | O_NOFOLLOW, 0);
  if (fd < 0) throw FileError(-fd, "open", target);
  File f(fd, target);
  f.WriteAll(contents);
  int r = Fs().Truncate(f.fd(), static_cast<std::int64_t>(contents.size()));
  if (r < 0) throw FileError(-r, "truncate", target);
  f.Sync();
  f.Close();
}

FileReplacement::FileReplacement(const std::string& target) : target_(OwnTarget(target)) {
  Fs().Stat(target_, old_);
  out_ = File(NewTemporary(target_, temp_), temp_);
  try {
    TakeOverOwnerAndMode(out_, old_);
  } catch (...) {
    out_ = File();
    Fs().Remove(temp_);
    throw;
  }
}

FileReplacement FileReplacement::CopyOf(const std::string& target) {
  FileReplacement copy(target);
  if (PathExists(copy.target_)) {
    File in = File::OpenRead(copy.target_);
    char block[8192];
    for (std::size_t got; (got = in.ReadSome(block, sizeof block)) > 0;) copy.out_.WriteAll(block, got);
    in.Close();
  }
  return copy;
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      old_(other.old_),
      out_(std::move(other.out_)),
      released_(other.released_) {
  other.released_ = true;
}

FileReplacement::~FileReplacement() {
  if (released_) return;
  out_ = File();
  Fs().Remove(temp_);
}

void FileReplacement::Write(std::string_view bytes) { out_.WriteAll(bytes); }

void FileReplacement::Finish() {
  // Within a run's commit the commit forces its temporaries to disk.
  if (!CommitIsOpen()) out_.Sync();
  out_.Close();
}

void FileReplacement::PutInPlace() {
  if (old_.links > 1) {
    // The temporary, on disk, stays if the rewrite fails half done: it is
    // then the one whole copy of the new contents.
    if (!CommitIsOpen()) released_ = true;
    StageRewrite(temp_, target_);
    released_ = true;
    return;
  }
  if (CommitIsOpen()) {
    StageInstall(temp_, target_);
    released_ = true;
    return;
  }
  RenameOverOrThrow(temp_, target_);
  released_ = true;
}

void FileReplacement::Commit() {
  Finish();
  PutInPlace();
  if (!CommitIsOpen()) SyncDirOrThrow(DirName(target_));
}

void CommitTogether(FileReplacement& first, FileReplacement& second) {
  first.Finish();
  second.Finish();
  first.PutInPlace();
  second.PutInPlace();
  if (CommitIsOpen()) return;
  SyncDirOrThrow(DirName(first.target_));
  if (DirName(second.target_) != DirName(first.target_)) SyncDirOrThrow(DirName(second.target_));
}

void ReplaceFileAtomically(const std::string& target, std::string_view contents) {
  FileReplacement replacement(target);
  replacement.Write(contents);
  replacement.Commit();
}

}  // namespace talverin
