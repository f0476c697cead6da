/*
 * Gives the message-base code files that keep their own offset and report failures as 16-bit
 * codes. Fs() answers with negative errno values, which are turned positive here. AreaFile passes
 * its offset to each positional read or write and moves it by what was transferred, so ReadAt and
 * WriteAt also change where the next Read or Write starts. The functions at the end open a file,
 * do one job and close it again.
 */
#include "msgbase/file_access.hpp"

#include <fcntl.h>

#include <cerrno>
#include <vector>

#include "common/clock.hpp"
#include "common/fs.hpp"

namespace talverin::msgbase {

namespace {

// Takes the negative value as Fs() returns it: -13 becomes 13. It must not be given a successful
// result.
std::uint16_t Code(long negativeErrno) { return static_cast<std::uint16_t>(-negativeErrno); }

// POSIX lets a refused lock answer with either code. EACCES is not in IsSharingConflict, because
// on an open it means missing permission, which trying again does not cure.
bool LockConflict(int err) { return err == EAGAIN || err == EACCES; }

int FlagsOf(OpenMode mode, Creation creation) {
  // The deny-write mode needs O_RDWR too: a write lock can only be placed through a writable
  // descriptor.
  int flags = mode == OpenMode::kReadDenyNone ? O_RDONLY : O_RDWR;
  if (creation == Creation::kOpenOrCreate) flags |= O_CREAT;
  if (creation == Creation::kNew) flags |= O_CREAT | O_EXCL;
  return flags;
}

}  // namespace

// The retry loops for opening, reading and writing go round again on these codes alone; ENOENT,
// for instance, ends them at the first attempt.
bool IsSharingConflict(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == EBUSY || err == ETXTBSY;
}

// EINVAL is not among them: it answers a bad range, which must not pass as
// locked.
bool LocksUnsupported(int err) {
  return err == ENOLCK || err == EOPNOTSUPP || err == ENOTSUP || err == ENOSYS;
}

AreaFile::AreaFile(AreaFile&& other) noexcept
    : fd_(other.fd_), pos_(other.pos_), path_(std::move(other.path_)), writeback_(std::move(other.writeback_)) {
  // With -1 the source's destructor closes nothing, so the descriptor has one owner.
  other.fd_ = -1;
}

AreaFile& AreaFile::operator=(AreaFile&& other) noexcept {
  // Without this test, assigning a file to itself would close it.
  if (this == &other) return *this;
  Close();
  fd_ = other.fd_;
  pos_ = other.pos_;
  path_ = std::move(other.path_);
  writeback_ = std::move(other.writeback_);
  other.fd_ = -1;
  return *this;
}

AreaFile::~AreaFile() { Close(); }

// Closes whatever was open before, so a failed open leaves the object closed, not on its former
// file. The attempts follow one another without a pause, unlike those of Lock.
std::uint16_t AreaFile::Open(const std::string& path, OpenMode mode, bool retry, Creation creation) {
  Close();
  int attempts = retry ? kShareAttempts : 1;
  int fd = -1;
  for (int i = 0; i < attempts; ++i) {
    fd = Fs().Open(path, FlagsOf(mode, creation), 0644);
    if (fd >= 0 || !IsSharingConflict(-fd)) break;
  }
  if (fd < 0) return Code(fd);
  fd_ = fd;
  pos_ = 0;
  path_ = path;
  if (mode != OpenMode::kReadWriteDenyWrite) return 0;
  // Deny-write: a write lock on the whole file and beyond, held until the
  // file is closed.
  std::uint16_t locked = Lock(0, 0);
  if (locked == 0) return 0;
  // A file whose lock was refused is not handed out: it is closed, and the caller gets the lock's
  // code.
  Close();
  return locked;
}

std::uint16_t AreaFile::CreateUnique(std::string& nameTemplate) {
  Close();
  int fd = Fs().MakeUnique(nameTemplate);
  if (fd < 0) return Code(fd);
  fd_ = fd;
  pos_ = 0;
  path_ = nameTemplate;
  return 0;
}

std::uint16_t AreaFile::OpenUnnamed(const std::string& directory) {
  Close();
  int fd = Fs().OpenUnnamed(directory, 0644);
  if (fd < 0) return Code(fd);
  fd_ = fd;
  pos_ = 0;
  path_ = directory;
  return 0;
}

std::uint16_t AreaFile::LinkAs(const std::string& path) {
  if (fd_ < 0) return EBADF;
  int r = Fs().LinkUnnamed(fd_, path);
  if (r < 0) return Code(r);
  path_ = path;
  return 0;
}

std::uint16_t AreaFile::Close() {
  // The writeback works on this descriptor, so it has to finish before the descriptor is closed.
  writeback_.reset();
  if (fd_ < 0) return 0;
  int fd = fd_;
  // Cleared before the close, so that even a failed close is not repeated on a number the system
  // may have given to another file.
  fd_ = -1;
  int r = Fs().Close(fd);
  return r < 0 ? Code(r) : 0;
}

// Only notes the offset, without asking the system; one beyond the end of the file is accepted.
std::uint16_t AreaFile::Seek(std::int64_t offset) {
  if (fd_ < 0) return EBADF;
  if (offset < 0) return EINVAL;
  pos_ = offset;
  return 0;
}

// One call may deliver less than asked, so it reads on until n bytes or the end of the file. `got`
// and the offset count what arrived even when an error follows, and each piece has its own set of
// attempts.
std::uint16_t AreaFile::ReadSome(void* buf, std::size_t n, std::size_t& got, bool retry) {
  got = 0;
  if (fd_ < 0) return EBADF;
  char* p = static_cast<char*>(buf);
  int attempts = retry ? kShareAttempts : 1;
  while (got < n) {
    ssize_t r = 0;
    for (int i = 0; i < attempts; ++i) {
      r = Fs().ReadAt(fd_, p + got, n - got, pos_);
      if (r >= 0 || !IsSharingConflict(static_cast<int>(-r))) break;
    }
    if (r < 0) return Code(r);
    // The end of the file is no error here; Read is what turns a short count into a code.
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
    pos_ += r;
  }
  return 0;
}

std::uint16_t AreaFile::Read(void* buf, std::size_t n, bool retry) {
  std::size_t got;
  std::uint16_t code = ReadSome(buf, n, got, retry);
  if (code != 0) return code;
  // Asked for 190 bytes with 60 left, ReadSome succeeds with got = 60 and this returns 100.
  return got == n ? 0 : kReadPastEndCode;
}

// Goes on after a partial write with the rest. On failure the bytes already stored stay in the
// file and the offset stands behind them, so undoing them is up to the caller.
std::uint16_t AreaFile::Write(const void* buf, std::size_t n, bool retry) {
  if (fd_ < 0) return EBADF;
  const char* p = static_cast<const char*>(buf);
  int attempts = retry ? kShareAttempts : 1;
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = 0;
    for (int i = 0; i < attempts; ++i) {
      r = Fs().WriteAt(fd_, p + done, n - done, pos_);
      if (r >= 0 || !IsSharingConflict(static_cast<int>(-r))) break;
    }
    if (r < 0) return Code(r);
    // A full disk first stores part of a block, then refuses the rest.
    if (r == 0) return kWriteFailedCode;
    done += static_cast<std::size_t>(r);
    pos_ += r;
  }
  return 0;
}

std::uint16_t AreaFile::ReadAt(std::int64_t offset, void* buf, std::size_t n, bool retry) {
  std::uint16_t code = Seek(offset);
  return code != 0 ? code : Read(buf, n, retry);
}

std::uint16_t AreaFile::WriteAt(std::int64_t offset, const void* buf, std::size_t n, bool retry) {
  std::uint16_t code = Seek(offset);
  return code != 0 ? code : Write(buf, n, retry);
}

std::int64_t AreaFile::Size() {
  if (fd_ < 0) return -EBADF;
  return Fs().Size(fd_);
}

std::uint16_t AreaFile::Truncate(std::int64_t size) {
  if (fd_ < 0) return EBADF;
  int r = Fs().Truncate(fd_, size);
  return r < 0 ? Code(r) : 0;
}

std::uint16_t AreaFile::Sync() {
  writeback_.reset();
  if (fd_ < 0) return EBADF;
  int r = Fs().Sync(fd_);
  return r < 0 ? Code(r) : 0;
}

void AreaFile::StartWriteback(std::int64_t end) {
  if (fd_ < 0) return;
  // Made at the first call and reused by later ones until Sync or Close drops it.
  if (!writeback_) writeback_ = std::make_unique<WritebackAside>();
  writeback_->Upto(fd_, end);
}

// Waits up to 150 × 100 ms, about 15 seconds, for another holder; any other error returns at once.
// On a file system without locks it reports success, so a 0 does not prove that others are kept
// out.
std::uint16_t AreaFile::Lock(std::int64_t start, std::int64_t length) {
  if (fd_ < 0) return EBADF;
  int r = 0;
  for (int i = 0; i < kShareAttempts; ++i) {
    r = Fs().Lock(fd_, start, length, true);
    if (r == 0 || LocksUnsupported(-r)) return 0;
    if (!LockConflict(-r)) return Code(r);
    TheClock().SleepMs(kLockPauseMs);
  }
  return Code(r);
}

std::uint16_t AreaFile::Unlock(std::int64_t start, std::int64_t length) {
  if (fd_ < 0) return EBADF;
  int r = Fs().Unlock(fd_, start, length);
  // Matches Lock, which reported success on such a file system, so releasing must succeed there
  // too.
  if (r == 0 || LocksUnsupported(-r)) return 0;
  return Code(r);
}

// A missing file is told apart by its own code, 8888, before any open is tried. Otherwise the
// first failure is returned, and the close's code counts only when all before it went well.
std::uint16_t ReadFileAt(const std::string& name, std::int64_t offset, void* buf, std::size_t n) {
  if (!PathExists(name)) return kNoSuchFileCode;
  AreaFile f;
  std::uint16_t code = f.Open(ResolveCase(name), OpenMode::kReadDenyNone);
  if (code == 0) code = f.ReadAt(offset, buf, n);
  std::uint16_t closed = f.Close();
  return code != 0 ? code : closed;
}

std::uint16_t WriteFileAt(const std::string& name, std::int64_t offset, const void* buf,
                          std::size_t n) {
  AreaFile f;
  std::uint16_t code =
      f.Open(ResolveCase(name), OpenMode::kReadWriteDenyNone, true, Creation::kOpenOrCreate);
  if (code == 0) code = f.Seek(offset);
  // With n = 0 the open above has still created a missing file, which then stays empty.
  if (code == 0 && n > 0) code = f.Write(buf, n);
  std::uint16_t closed = f.Close();
  return code != 0 ? code : closed;
}

std::uint16_t ExtendFile(const std::string& name, std::int64_t size) {
  constexpr std::size_t kBlock = 8000;
  std::vector<char> zeros;
  try {
    zeros.assign(kBlock, 0);
  } catch (const std::bad_alloc&) {
    // Returned before the open, so a lack of memory leaves no newly created file behind.
    return kNoBufferCode;
  }
  AreaFile f;
  std::uint16_t code =
      f.Open(ResolveCase(name), OpenMode::kReadWriteDenyNone, true, Creation::kOpenOrCreate);
  if (code != 0) return code;
  std::int64_t have = f.Size();
  if (have < 0) return Code(have);
  f.Seek(have);
  // Grows by whole blocks from the present end: an empty file asked to hold 10 bytes gets 8000,
  // and one of 9000 asked for 9002 gets 17000. A file already long enough is left alone.
  while (have < size) {
    code = f.Write(zeros.data(), kBlock);
    if (code != 0) return code;
    have += kBlock;
  }
  return f.Close();
}

std::string UniqueFileName(const std::string& directory) {
  std::string name = directory;
  if (!name.empty() && name.back() != '/') name += '/';
  name += "tlvXXXXXX";
  // MakeUnique replaces the X's in `name`, so the removal and the result below use the name really
  // made.
  int fd = Fs().MakeUnique(name);
  if (fd < 0) return {};
  bool closed = Fs().Close(fd) == 0;
  // The file made for the name must not stay behind in the message base,
  // whatever failed: a failed removal is tried once more.
  bool removed = Fs().Remove(name) == 0 || Fs().Remove(name) == 0;
  if (!closed || !removed) return {};
  return name;
}

}  // namespace talverin::msgbase
