/*
 * Puts the program's file operations on a replaceable layer of system calls. Calls of that layer
 * report failure as a negative errno and throw nothing; `Fs()` picks the installed file system, or
 * the real one when none is installed. `File` and the helpers below it own descriptors, go through
 * `Fs()` and turn negative results into `FileError`. The fault-injecting file system decides by
 * path or by call count whether to fail, and otherwise forwards to the real one. Path helpers look
 * names up regardless of case and resolve symbolic links by owner, and a worker thread can start
 * writeback early.
 */
#include "common/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "common/commit.hpp"
#include "common/file_error.hpp"
#include "common/text.hpp"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace talverin {

namespace {

// Reads errno, so it has to wrap the system call directly, with no other call between that could
// change it.
int Err(long r) { return r < 0 ? -errno : static_cast<int>(r); }

void Fill(const struct stat& st, FileStat& out) {
  out.exists = true;
  out.isDir = S_ISDIR(st.st_mode);
  out.isRegular = S_ISREG(st.st_mode);
  out.isLink = S_ISLNK(st.st_mode);
  out.size = st.st_size;
  out.uid = st.st_uid;
  out.gid = st.st_gid;
  // Keeps the permission bits with setuid, setgid and sticky, and drops the file type, which the
  // three flags above already tell: 0100644 becomes 0644.
  out.mode = st.st_mode & 07777;
  out.links = st.st_nlink;
  out.inode = st.st_ino;
  out.device = st.st_dev;
}

// Reads, writes and opens are repeated when a signal interrupts them before anything was done, so
// callers never meet EINTR from those. A read or write can still move fewer bytes than asked; that
// is left to the caller.
class PosixFileSystem : public FileSystem {
 public:
  int Open(const std::string& path, int flags, int mode) override {
    int fd;
    do fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return Err(fd);
  }
  // Not repeated on EINTR, unlike the calls around it: Linux has released the descriptor by then,
  // and a second close could hit a file that another thread has just opened under the same number.
  int Close(int fd) override { return Err(::close(fd)); }
  ssize_t Read(int fd, void* buf, std::size_t n) override {
    ssize_t r;
    do r = ::read(fd, buf, n);
    while (r < 0 && errno == EINTR);
    return r < 0 ? -errno : r;
  }
  // Leaves the descriptor's position where it was, so positioned reads do not disturb a sequential
  // reader of the same file.
  ssize_t ReadAt(int fd, void* buf, std::size_t n, std::int64_t offset) override {
    ssize_t r;
    do r = ::pread(fd, buf, n, offset);
    while (r < 0 && errno == EINTR);
    return r < 0 ? -errno : r;
  }
  ssize_t Write(int fd, const void* buf, std::size_t n) override {
    ssize_t r;
    do r = ::write(fd, buf, n);
    while (r < 0 && errno == EINTR);
    return r < 0 ? -errno : r;
  }
  ssize_t WriteAt(int fd, const void* buf, std::size_t n, std::int64_t offset) override {
    ssize_t r;
    do r = ::pwrite(fd, buf, n, offset);
    while (r < 0 && errno == EINTR);
    return r < 0 ? -errno : r;
  }
  std::int64_t Seek(int fd, std::int64_t offset, int whence) override {
    off_t r = ::lseek(fd, offset, whence);
    return r < 0 ? -errno : r;
  }
  std::int64_t Size(int fd) override {
    struct stat st;
    if (::fstat(fd, &st) < 0) return -errno;
    return st.st_size;
  }
  int Truncate(int fd, std::int64_t size) override { return Err(::ftruncate(fd, size)); }
  int Sync(int fd) override { return Err(::fsync(fd)); }
  // The lock belongs to the open file description, not to the process: closing another descriptor
  // of the same file does not drop it, and two opens within one process exclude each other. It
  // does not wait; a conflicting lock fails the call at once. A `len` of 0 reaches to the end of
  // the file, however far it grows. The structure is zeroed because this kind of lock requires
  // `l_pid` to be 0.
  int Lock(int fd, std::int64_t start, std::int64_t len, bool exclusive) override {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    return Err(::fcntl(fd, F_OFD_SETLK, &fl));
  }
  int Unlock(int fd, std::int64_t start, std::int64_t len) override {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    return Err(::fcntl(fd, F_OFD_SETLK, &fl));
  }
  int Stat(const std::string& path, FileStat& out) override {
    struct stat st;
    // Cleared before the call, so that a failed lookup leaves nothing of an earlier one in `out`.
    out = FileStat{};
    if (::stat(path.c_str(), &st) < 0) return -errno;
    Fill(st, out);
    return 0;
  }
  int Lstat(const std::string& path, FileStat& out) override {
    struct stat st;
    out = FileStat{};
    if (::lstat(path.c_str(), &st) < 0) return -errno;
    Fill(st, out);
    return 0;
  }
  int ReadLink(const std::string& path, std::string& target) override {
    std::vector<char> buf(4096);
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return -errno;
    // `readlink` cuts a long target without saying so, hence a full buffer counts as too long:
    // 4095 bytes pass, 4096 do not. It adds no terminating zero either, so the length comes from
    // `n`.
    if (static_cast<std::size_t>(n) >= buf.size()) return -ENAMETOOLONG;
    target.assign(buf.data(), static_cast<std::size_t>(n));
    return 0;
  }
  int SetOwner(int fd, std::uint32_t uid, std::uint32_t gid) override {
    return Err(::fchown(fd, uid, gid));
  }
  int SetMode(int fd, std::uint32_t mode) override { return Err(::fchmod(fd, mode)); }
  int Remove(const std::string& path) override { return Err(::unlink(path.c_str())); }
  int RenameOver(const std::string& from, const std::string& to) override {
    return Err(::rename(from.c_str(), to.c_str()));
  }
  int RenameNoReplace(const std::string& from, const std::string& to) override {
    long r = ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                       RENAME_NOREPLACE);
    if (r == 0) return 0;
    // Only these two errors mean that the call or its flag is not supported here; any other, such
    // as EEXIST for a taken name, is the answer itself and must not reach the fallback.
    if (errno != EINVAL && errno != ENOSYS) return -errno;
    // File systems without renameat2 flags: a hard link never replaces.
    if (::link(from.c_str(), to.c_str()) < 0) return -errno;
    ::unlink(from.c_str());
    return 0;
  }
  int ListDir(const std::string& dir, std::vector<std::string>& names) override {
    names.clear();
    // An empty name stands for the current directory, which is what `DirName` gives for a path
    // without a slash.
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return -errno;
    while (struct dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      names.emplace_back(e->d_name);
    }
    ::closedir(d);
    return 0;
  }
  int MakeUnique(std::string& pathTemplate) override {
    // `mkstemp` writes the chosen name over the six X that must end the template, so it gets a
    // writable, zero-terminated copy. The caller's string changes only on success.
    std::vector<char> buf(pathTemplate.begin(), pathTemplate.end());
    buf.push_back('\0');
    int fd = ::mkstemp(buf.data());
    if (fd < 0) return -errno;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    pathTemplate.assign(buf.data());
    return fd;
  }
  ssize_t CopyRange(int inFd, int outFd, std::size_t n) override {
    // Null offsets make the kernel use and advance both files' own positions, so plain reads and
    // writes can carry on where this call stopped. 0 means that nothing more was copied.
    const ssize_t r = copy_file_range(inFd, nullptr, outFd, nullptr, n, 0);
    return r < 0 ? -errno : r;
  }

  int SyncDir(const std::string& dir) override {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    int r = ::fsync(fd);
    // Saved before the close, which may set errno itself.
    int e = errno;
    ::close(fd);
    return r < 0 ? -e : 0;
  }
  // The file has no name until `LinkUnnamed` gives it one, and disappears when its last descriptor
  // closes before that. O_EXCL must stay out of the flags, as it would forbid the later link.
  int OpenUnnamed(const std::string& dir, int mode) override {
    int fd;
    do fd = ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return Err(fd);
  }
  // Starts the writing of dirty pages without promising that they arrive, so a failure is not
  // reported; only `Sync` gives that promise.
  void StartWriteback(int fd, std::int64_t offset, std::int64_t n) override {
    ::sync_file_range(fd, offset, n, SYNC_FILE_RANGE_WRITE);
  }
  int LinkUnnamed(int fd, const std::string& path) override {
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
    // Linking by the descriptor itself needs a capability that a sysop's
    // cron job rarely has; its /proc name works for anyone.
    if (errno != ENOENT && errno != EPERM) return -errno;
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    // The /proc name is itself a symbolic link, so without AT_SYMLINK_FOLLOW the call would try to
    // link that entry and not the open file.
    return Err(::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW));
  }
  int Link(const std::string& from, const std::string& to) override {
    return Err(::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW));
  }
};

// Null means the real file system. The object is not owned, so whoever installs one keeps it alive
// until it is replaced. The pointer is read without a lock and has to be set while no other thread
// makes file calls.
FileSystem* installedFs = nullptr;

}  // namespace

FileSystem& PosixFs() {
  static PosixFileSystem fs;
  return fs;
}

// File systems of tests that do not fail these calls pass them on.
int FileSystem::Lstat(const std::string& path, FileStat& out) { return PosixFs().Lstat(path, out); }
int FileSystem::ReadLink(const std::string& path, std::string& target) {
  return PosixFs().ReadLink(path, target);
}
int FileSystem::SetOwner(int fd, std::uint32_t uid, std::uint32_t gid) { return PosixFs().SetOwner(fd, uid, gid); }
int FileSystem::SetMode(int fd, std::uint32_t mode) { return PosixFs().SetMode(fd, mode); }
void FileSystem::StartWriteback(int fd, std::int64_t offset, std::int64_t n) {
  PosixFs().StartWriteback(fd, offset, n);
}

FileSystem& Fs() { return installedFs ? *installedFs : PosixFs(); }

// True only while the real file system is in use. With another one installed, `WritebackAside`
// makes its calls on the calling thread instead of through its worker.
bool FileCallsMayRunAside() { return &Fs() == &PosixFs(); }
void SetFs(FileSystem* fs) { installedFs = fs; }

// ---- FaultyFileSystem --------------------------------------------------------

void FaultyFileSystem::FailCall(const CallFault& fault) {
  const std::lock_guard hold(mutex_);
  // An `nth` of 0 or less disarms the fault. The counters start afresh with each call, so `nth`
  // counts from here and not from the start of the program.
  armed_ = fault.nth > 0;
  fault_ = fault;
  callsSeen_ = 0;
  faultHit_ = false;
  shortPending_ = false;
}
void FaultyFileSystem::FailWrite(int nth, int err, bool shortWrite) {
  // From the nth write on every write is hit, like a disk that stays full.
  FailCall({.nth = nth, .err = err, .calls = kCallWrite, .shortWrite = shortWrite, .keepFailing = true});
}
void FaultyFileSystem::FailPath(std::string op, std::string fragment, int err) {
  const std::lock_guard hold(mutex_);
  pathFaults_.push_back({std::move(op), std::move(fragment), err});
}
void FaultyFileSystem::Reset() {
  const std::lock_guard hold(mutex_);
  armed_ = false;
  pathFaults_.clear();
}
// The operation must match exactly, the path only has to contain the fragment, and the first
// matching entry gives the error. Unlike a counted fault, an entry keeps failing until `Reset`.
// `err` is set only when the result is true.
bool FaultyFileSystem::PathFails(const char* op, const std::string& path, int& err) const {
  const std::lock_guard hold(mutex_);
  for (const auto& f : pathFaults_) {
    if (f.op == op && path.find(f.fragment) != std::string::npos) {
      err = f.err;
      return true;
    }
  }
  return false;
}

// Only calls of the armed kinds are counted. With `nth` 3 on writes, two writes pass and the third
// fails; the fourth passes again unless `keepFailing` is set or the third was cut short.
bool FaultyFileSystem::CallFails(FsCall kind, int& err) {
  const std::lock_guard hold(mutex_);
  if (!armed_ || (fault_.calls & kind) == 0) return false;
  ++callsSeen_;
  bool fails = callsSeen_ == fault_.nth || (fault_.keepFailing && callsSeen_ > fault_.nth) ||
               shortPending_;
  if (!fails) return false;
  faultHit_ = true;
  err = fault_.err;
  return true;
}

// Called once `CallFails` has chosen this write. For a short write of 100 bytes, 50 really go to
// the file and 50 is returned; without `keepFailing` the next write then fails with `err` and the
// one after it passes. With `keepFailing` each further write is halved again. A single byte cannot
// be halved, so it fails outright.
template <typename WriteFn>
ssize_t FaultyFileSystem::FailedWrite(std::size_t n, int err, WriteFn write) {
  if (fault_.shortWrite && n > 1 && (fault_.keepFailing || !shortPending_)) {
    // The rest of this write, tried next, meets the full disk.
    shortPending_ = !fault_.keepFailing;
    return write(n / 2);
  }
  shortPending_ = false;
  return -err;
}

int FaultyFileSystem::Open(const std::string& path, int flags, int mode) {
  int err;
  // The path is asked first, and a path fault ends the test there, so such a call does not add to
  // the count of the armed fault. The other calls that test both keep this order.
  if (PathFails("open", path, err) || CallFails(kCallOpen, err)) return -err;
  return PosixFs().Open(path, flags, mode);
}
int FaultyFileSystem::Close(int fd) {
  int err;
  if (CallFails(kCallClose, err)) {
    // The descriptor is really closed even when failure is reported, as with a failing close on
    // Linux; otherwise every injected fault would leak one.
    PosixFs().Close(fd);
    return -err;
  }
  return PosixFs().Close(fd);
}
ssize_t FaultyFileSystem::Read(int fd, void* buf, std::size_t n) {
  int err;
  if (CallFails(kCallRead, err)) return -err;
  return PosixFs().Read(fd, buf, n);
}
ssize_t FaultyFileSystem::ReadAt(int fd, void* buf, std::size_t n, std::int64_t offset) {
  int err;
  if (CallFails(kCallRead, err)) return -err;
  return PosixFs().ReadAt(fd, buf, n, offset);
}
ssize_t FaultyFileSystem::Write(int fd, const void* buf, std::size_t n) {
  // Held over the count, the decision and the write itself, so that concurrent writes are numbered
  // in the order they reach the file. `CallFails` locks the same mutex again, so it has to be a
  // recursive one.
  const std::lock_guard hold(mutex_);
  ++writesSeen;
  int err;
  if (CallFails(kCallWrite, err)) {
    return FailedWrite(n, err, [&](std::size_t part) { return PosixFs().Write(fd, buf, part); });
  }
  return PosixFs().Write(fd, buf, n);
}
ssize_t FaultyFileSystem::WriteAt(int fd, const void* buf, std::size_t n, std::int64_t offset) {
  const std::lock_guard hold(mutex_);
  ++writesSeen;
  int err;
  if (CallFails(kCallWrite, err)) {
    return FailedWrite(n, err,
                       [&](std::size_t part) { return PosixFs().WriteAt(fd, buf, part, offset); });
  }
  return PosixFs().WriteAt(fd, buf, n, offset);
}
std::int64_t FaultyFileSystem::Seek(int fd, std::int64_t offset, int whence) {
  return PosixFs().Seek(fd, offset, whence);
}
std::int64_t FaultyFileSystem::Size(int fd) { return PosixFs().Size(fd); }
int FaultyFileSystem::Truncate(int fd, std::int64_t size) {
  int err;
  if (CallFails(kCallTruncate, err)) return -err;
  return PosixFs().Truncate(fd, size);
}
int FaultyFileSystem::Sync(int fd) {
  int err;
  if (CallFails(kCallSync, err)) return -err;
  // The fault is tested before `skipSync`, so a test that skips real syncs can still make one
  // fail.
  return skipSync ? 0 : PosixFs().Sync(fd);
}
int FaultyFileSystem::Lock(int fd, std::int64_t start, std::int64_t len, bool exclusive) {
  int err;
  if (CallFails(kCallLock, err)) return -err;
  return PosixFs().Lock(fd, start, len, exclusive);
}
int FaultyFileSystem::Unlock(int fd, std::int64_t start, std::int64_t len) {
  int err;
  if (CallFails(kCallLock, err)) return -err;
  return PosixFs().Unlock(fd, start, len);
}
int FaultyFileSystem::Stat(const std::string& path, FileStat& out) {
  int err;
  if (PathFails("stat", path, err)) return -err;
  return PosixFs().Stat(path, out);
}
int FaultyFileSystem::Remove(const std::string& path) {
  int err;
  if (PathFails("remove", path, err) || CallFails(kCallRemove, err)) return -err;
  return PosixFs().Remove(path);
}
int FaultyFileSystem::RenameOver(const std::string& from, const std::string& to) {
  int err;
  // A fragment may name either end of the rename; the destination is tried first.
  if (PathFails("rename", to, err) || PathFails("rename", from, err)) return -err;
  if (CallFails(kCallRename, err)) return -err;
  return PosixFs().RenameOver(from, to);
}
int FaultyFileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  int err;
  if (PathFails("rename", to, err) || PathFails("rename", from, err)) return -err;
  if (CallFails(kCallRename, err)) return -err;
  return PosixFs().RenameNoReplace(from, to);
}
int FaultyFileSystem::ListDir(const std::string& dir, std::vector<std::string>& names) {
  return PosixFs().ListDir(dir, names);
}
int FaultyFileSystem::MakeUnique(std::string& pathTemplate) {
  int err;
  if (PathFails("open", pathTemplate, err) || CallFails(kCallOpen, err)) return -err;
  return PosixFs().MakeUnique(pathTemplate);
}
int FaultyFileSystem::SyncDir(const std::string& dir) {
  int err;
  if (PathFails("sync", dir, err) || CallFails(kCallSync, err)) return -err;
  return skipSync ? 0 : PosixFs().SyncDir(dir);
}

int FaultyFileSystem::OpenUnnamed(const std::string& dir, int mode) {
  int err;
  if (PathFails("open", dir, err) || CallFails(kCallOpen, err)) return -err;
  return PosixFs().OpenUnnamed(dir, mode);
}
int FaultyFileSystem::LinkUnnamed(int fd, const std::string& path) {
  int err;
  // Giving an unnamed file its name counts as a rename, as it is the step that makes the finished
  // file appear under its path.
  if (PathFails("rename", path, err) || CallFails(kCallRename, err)) return -err;
  return PosixFs().LinkUnnamed(fd, path);
}

void FaultyFileSystem::StartWriteback(int fd, std::int64_t offset, std::int64_t n) {
  if (!skipSync) PosixFs().StartWriteback(fd, offset, n);
}

// ---- Names -----------------------------------------------------------------

std::string DirName(std::string_view path) {
  // "a/b" gives "a", "/b" gives "/" and a bare "b" gives an empty string, which `JoinPath` and the
  // directory calls take for the current directory. A trailing slash leaves an empty last
  // component: "a/b/" gives "a/b", and `BaseName` gives nothing.
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string BaseName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string r(dir);
  if (r.back() != '/') r += '/';
  r += name;
  return r;
}


namespace {

// The entry of the directory of `path` whose name is its last component in
// some case; `path` itself when there is none or the directory cannot be
// read.
std::string SearchDirectory(const std::string& path) {
  std::string dir = DirName(path);
  std::string base = BaseName(path);
  if (base.empty()) return path;
  std::vector<std::string> names;
  if (Fs().ListDir(dir, names) != 0) return path;
  for (const auto& n : names) {
    // The first match in the directory's own order wins when several names differ only in case.
    // Just the last component is searched this way; the directories before it must be spelled
    // exactly.
    if (SameIgnoringAsciiCase(n, base)) return dir.empty() ? n : JoinPath(dir, n);
  }
  return path;
}

}  // namespace

std::string ResolveCase(const std::string& path) {
  if (path.empty()) return path;
  FileStat st;
  // The exact name is preferred, so the directory is read only when that lookup fails.
  if (Fs().Stat(path, st) == 0) return path;
  return SearchDirectory(path);
}

bool ResolveExisting(const std::string& path, std::string& resolved, FileStat* found) {
  resolved = path;
  if (path.empty()) return false;
  FileStat st;
  FileStat& out = found != nullptr ? *found : st;
  if (Fs().Stat(path, out) == 0) return true;
  resolved = SearchDirectory(path);
  // The entry found is looked up again, both to fill `out` and because a listed name can be a link
  // whose target is gone. An unchanged path has already failed and is not tried twice.
  return resolved != path && Fs().Stat(resolved, out) == 0;
}

bool PathExists(const std::string& path) {
  std::string resolved;
  return ResolveExisting(path, resolved);
}

// ---- File --------------------------------------------------------------------

File& File::operator=(File&& o) noexcept {
  // The descriptor held before is closed first and the source gives up its own, so each descriptor
  // has one owner. Errors of that close are dropped here and in the destructor; code that must
  // know about them calls `Close` first.
  if (this != &o) {
    if (fd_ >= 0) Fs().Close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) Fs().Close(fd_);
}

namespace {
File OpenWith(const std::string& path, int flags, const char* op) {
  int fd = Fs().Open(path, flags, 0644);
  if (fd < 0) throw FileError(-fd, op, path);
  return File(fd, path);
}
}  // namespace

File File::OpenRead(const std::string& path) { return OpenWith(path, O_RDONLY, "open"); }
File File::Create(const std::string& path) {
  // Removing the old file first gives the path a new inode, so other hard links and programs that
  // have the old file open keep the old contents. A missing file is fine. O_EXCL then makes the
  // open fail if something takes the name in between.
  int r = Fs().Remove(path);
  if (r < 0 && r != -ENOENT) throw FileError(-r, "delete", path);
  return OpenWith(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, "create");
}
// O_NOFOLLOW: a link put in place of the one followed meanwhile is refused
// too (ELOOP).
File File::Rewrite(const std::string& path) {
  // Truncates the existing file in place, in contrast to `Create`: its inode, owner, mode and hard
  // links stay.
  return OpenWith(OwnTarget(path), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, "create");
}
File File::OpenAppend(const std::string& path) {
  return OpenWith(OwnTarget(path), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, "open");
}
File File::OpenReadWrite(const std::string& path, bool create) {
  return OpenWith(path, O_RDWR | (create ? O_CREAT : 0), "open");
}

std::size_t File::ReadSome(void* buf, std::size_t n) {
  ssize_t r = Fs().Read(fd_, buf, n);
  if (r < 0) throw FileError(static_cast<int>(-r), "read", path_);
  return static_cast<std::size_t>(r);
}

std::size_t File::ReadSomeAt(void* buf, std::size_t n, std::uint64_t offset) {
  ssize_t r = Fs().ReadAt(fd_, buf, n, static_cast<std::int64_t>(offset));
  if (r < 0) throw FileError(static_cast<int>(-r), "read", path_);
  return static_cast<std::size_t>(r);
}

// Collects short reads until `n` bytes are there. A file that ends sooner gives code 100, and
// `buf` then holds the part that was read.
void File::ReadExact(void* buf, std::size_t n) {
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    std::size_t got = ReadSome(p, n);
    if (got == 0) throw FileError(kReadPastEnd, "read past end of", path_);
    p += got;
    n -= got;
  }
}

void File::WriteAll(const void* buf, std::size_t n) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t r = Fs().Write(fd_, p, n);
    // The errno is given up for the fixed code 101, whatever the cause. A short write is not
    // continued but fails with the same code, so on return the whole block was accepted; after an
    // exception part of it may be in the file.
    if (r <= 0) throw FileError(kWriteFailed, "write", path_);
    if (static_cast<std::size_t>(r) < n) throw FileError(kWriteFailed, "short write to", path_);
    p += r;
    n -= static_cast<std::size_t>(r);
  }
}

std::int64_t File::Size() {
  std::int64_t s = Fs().Size(fd_);
  if (s < 0) throw FileError(static_cast<int>(-s), "stat", path_);
  return s;
}

void File::Seek(std::int64_t offset) {
  std::int64_t r = Fs().Seek(fd_, offset, SEEK_SET);
  if (r < 0) throw FileError(static_cast<int>(-r), "seek", path_);
}

void File::Sync() {
  int r = Fs().Sync(fd_);
  if (r < 0) throw FileError(-r, "sync", path_);
}

void File::Close() {
  if (fd_ < 0) return;
  int fd = fd_;
  // Cleared before the call, so that when the close fails and throws, the destructor does not
  // close the same number again. A second `Close` does nothing.
  fd_ = -1;
  int r = Fs().Close(fd);
  if (r < 0) throw FileError(-r, "close", path_);
}

namespace {
bool OwnLink(const FileStat& link) { return link.uid == 0 || link.uid == ::geteuid(); }

[[noreturn]] void RefuseLink(const std::string& link) {
  // The message is given whole, so the number 13 in it is written by hand and has to agree with
  // EACCES, the exit code.
  FileError e(EACCES, "follow", link,
              "Error 13 (Permission denied) - " + link +
                  " is a symbolic link of another user; talverin follows only its own user's links and root's");
  e.hint = "Remove the link, or make it a link of the user that runs talverin.";
  throw e;
}
}  // namespace

std::string OwnTarget(const std::string& path) {
  std::string at = path;
  // Follows a chain of at most 40 links, the limit Linux sets itself; a loop of links ends in
  // ELOOP below.
  for (int depth = 0; depth < 40; ++depth) {
    FileStat link;
    // A path that does not exist is returned as it is, since the callers may be about to create
    // the file.
    if (Fs().Lstat(at, link) < 0 || !link.isLink) return at;
    if (!OwnLink(link)) RefuseLink(at);
    std::string target;
    int r = Fs().ReadLink(at, target);
    if (r < 0) throw FileError(-r, "read the link", at);
    // The link read must be the one whose owner was checked.
    FileStat again;
    if (Fs().Lstat(at, again) < 0 || again.inode != link.inode || !OwnLink(again)) RefuseLink(at);
    // A relative target counts from the directory of the link: "/var/log/a" pointing to "b" leads
    // to "/var/log/b". The next round then checks the result in its turn.
    at = target.starts_with('/') ? target : JoinPath(DirName(at), target);
  }
  throw FileError(ELOOP, "follow", path);
}

void CopyRest(File& in, File& out) {
  // The kernel copies what it can; on any refusal the rest goes through a
  // buffer, whose reads and writes fail as they always have: a failed read
  // with its errno, a failed or short write 101.
  while (Fs().CopyRange(in.fd(), out.fd(), std::size_t{1} << 30) > 0) {
  }
  // Reached after a refusal and after a complete copy alike. The positions have moved with the
  // bytes already copied, so the loop continues from there, and after a full copy its first read
  // returns 0.
  std::vector<char> block(std::size_t{64} << 10);
  for (std::size_t got; (got = in.ReadSome(block.data(), block.size())) > 0;) out.WriteAll(block.data(), got);
}

// State shared by the caller and the worker thread, guarded by `mutex`. The bytes from `done` to
// `asked` are the work still open; `asked` only grows until `Finish` drops it back to `done`.
struct WritebackAside::Worker {
  std::mutex mutex;
  std::condition_variable wake;
  int fd = -1;
  std::int64_t asked = 0;  // the end of the bytes asked for
  std::int64_t done = 0;   // the end of the bytes passed on
  bool stop = false;
  std::thread thread;

  void Run() {
    std::unique_lock hold(mutex);
    for (;;) {
      wake.wait(hold, [&] { return stop || asked > done; });
      if (asked <= done) return;
      const int file = fd;
      const std::int64_t from = done, to = asked;
      // The range is claimed under the lock and the slow call made without it, so `Upto` does not
      // wait for the disk. Requests arriving meanwhile merge: if `asked` goes from 4 to 8 to 12
      // during the call for 0 to 4, the next call covers 4 to 12.
      done = asked;
      hold.unlock();
      PosixFs().StartWriteback(file, from, to - from);
      hold.lock();
    }
  }
};

WritebackAside::WritebackAside() = default;
WritebackAside::~WritebackAside() { Finish(); }

// `end` is an offset in the file, not a length: after 100, a call with 250 starts bytes 100 to
// 249, and one that is not beyond the last does nothing. The descriptor must stay open until
// `Finish` has returned, since the worker uses it later.
void WritebackAside::Upto(int fd, std::int64_t end) {
  if (!FileCallsMayRunAside()) {
    if (end > passed_) Fs().StartWriteback(fd, passed_, end - passed_);
    passed_ = std::max(passed_, end);
    return;
  }
  if (!worker_) {
    worker_ = std::make_unique<Worker>();
    worker_->fd = fd;
    worker_->thread = std::thread([w = worker_.get()] { w->Run(); });
  }
  {
    const std::lock_guard hold(worker_->mutex);
    worker_->fd = fd;
    worker_->asked = std::max(worker_->asked, end);
  }
  worker_->wake.notify_one();
}

void WritebackAside::Finish() {
  if (!worker_) return;
  {
    const std::lock_guard hold(worker_->mutex);
    worker_->stop = true;
    // What is not passed on yet stays for the file's Sync.
    worker_->asked = worker_->done;
  }
  worker_->wake.notify_one();
  // Waits for a call in progress, after which the worker no longer touches the descriptor and the
  // file may be closed.
  worker_->thread.join();
  worker_.reset();
}

void RemoveOrThrow(const std::string& path) {
  // A missing file is an error here, while `File::Create` accepts it.
  int r = Fs().Remove(path);
  if (r < 0) throw FileError(-r, "delete", path);
}

void RenameOverOrThrow(const std::string& from, const std::string& to) {
  int r = Fs().RenameOver(from, to);
  if (r < 0) throw FileError(-r, "rename", from + " to " + to);
}

std::string ReadWholeFile(const std::string& path) {
  File f = File::OpenRead(path);
  std::string out;
  char buf[65536];
  for (;;) {
    // Reads until a read returns 0 and does not ask for the size, so a file that grows meanwhile
    // is taken up to the end met.
    std::size_t n = f.ReadSome(buf, sizeof buf);
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

}  // namespace talverin
