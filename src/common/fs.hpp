// The one layer through which talverin touches files.
//
// FileSystem is a thin virtual interface over the POSIX calls the program
// needs. Every call returns a non-negative result or -errno, never throws,
// and never retries: the message-base formats retry shared opens and locks
// themselves, and everything else turns a failure into a FileError with the
// throwing helpers at the end of this header. Tests install a
// FaultyFileSystem to make the Nth call of any kind fail (ENOSPC, EIO, a
// short write).
#pragma once

#include <sys/types.h>

#include <cerrno>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace talverin {

struct FileStat {
  bool exists = false;
  bool isDir = false;
  bool isRegular = false;  // a plain file (not a directory, pipe or device)
  bool isLink = false;  // Lstat only
  std::int64_t size = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t mode = 0;  // permission bits
  std::uint64_t links = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // flags are the open(2) flags (O_RDONLY, O_RDWR | O_CREAT, ...).
  virtual int Open(const std::string& path, int flags, int mode = 0644) = 0;
  virtual int Close(int fd) = 0;
  virtual ssize_t Read(int fd, void* buf, std::size_t n) = 0;
  virtual ssize_t ReadAt(int fd, void* buf, std::size_t n, std::int64_t offset) = 0;
  virtual ssize_t Write(int fd, const void* buf, std::size_t n) = 0;
  virtual ssize_t WriteAt(int fd, const void* buf, std::size_t n, std::int64_t offset) = 0;
  virtual std::int64_t Seek(int fd, std::int64_t offset, int whence) = 0;
  virtual std::int64_t Size(int fd) = 0;
  virtual int Truncate(int fd, std::int64_t size) = 0;
  virtual int Sync(int fd) = 0;
  // Open-file-description byte-range locks (F_OFD_SETLK), not waiting.
  // A len of 0 locks to the end of the file and beyond.
  virtual int Lock(int fd, std::int64_t start, std::int64_t len, bool exclusive) = 0;
  virtual int Unlock(int fd, std::int64_t start, std::int64_t len) = 0;

  virtual int Stat(const std::string& path, FileStat& out) = 0;
  virtual int Remove(const std::string& path) = 0;
  // Replaces `to` when it exists.
  virtual int RenameOver(const std::string& from, const std::string& to) = 0;
  // Fails with -EEXIST when `to` exists.
  virtual int RenameNoReplace(const std::string& from, const std::string& to) = 0;
  // Entry names of a directory, "." and ".." left out.
  virtual int ListDir(const std::string& dir, std::vector<std::string>& names) = 0;
  // Creates a uniquely named file from a template ending in XXXXXX; on
  // success `pathTemplate` holds the name and the open descriptor is returned.
  virtual int MakeUnique(std::string& pathTemplate) = 0;
  virtual int SyncDir(const std::string& dir) = 0;
  // Copies up to n bytes from the current offset of inFd to that of outFd
  // inside the kernel (copy_file_range); the bytes copied, 0 at the end of
  // inFd. -ENOSYS where the file system in force cannot, and callers then
  // copy through a buffer with Read and Write.
  virtual ssize_t CopyRange(int /*inFd*/, int /*outFd*/, std::size_t /*n*/) { return -ENOSYS; }
  // A file without a name in `dir` (O_TMPFILE), opened read/write: nothing
  // of it is seen in the directory, and it is gone when closed or when the
  // process dies, until LinkUnnamed gives it a name. -EOPNOTSUPP (or
  // another error) where the file system has no such files.
  virtual int OpenUnnamed(const std::string& dir, int mode) = 0;
  // Gives the unnamed file open on `fd` the name `path`; never replaces an
  // entry: -EEXIST when any entry of that name exists.
  virtual int LinkUnnamed(int fd, const std::string& path) = 0;
  // A second name `to` for the file that `from` names (a symlink
  // followed); never replaces an entry. -ENOSYS where the file system in
  // force gives none, and callers then copy the file.
  virtual int Link(const std::string& /*from*/, const std::string& /*to*/) { return -ENOSYS; }
  // Starts writing n bytes of the open file from `offset` (n 0: to its
  // end) to disk and returns without waiting (sync_file_range): a Sync
  // later finds that much less to do. A hint only; it forces nothing to
  // disk and never fails.
  virtual void StartWriteback(int fd, std::int64_t offset, std::int64_t n);
  // The entry itself: a symlink is not followed (isLink, its owner).
  virtual int Lstat(const std::string& path, FileStat& out);
  virtual int ReadLink(const std::string& path, std::string& target);
  // fchown(2) and fchmod(2) of an open file.
  virtual int SetOwner(int fd, std::uint32_t uid, std::uint32_t gid);
  virtual int SetMode(int fd, std::uint32_t mode);
};

// The file system in force; the POSIX one unless a test installed another.
FileSystem& Fs();
// Installs `fs` (not owned) for the rest of the process, or the POSIX one
// again when `fs` is null.
void SetFs(FileSystem* fs);

FileSystem& PosixFs();

// Whether work may make its file calls on a thread of its own: only beside
// the real file system. A test's file system (one that fails its nth call)
// counts the calls in one order only when they come one after the other.
bool FileCallsMayRunAside();

// The kinds of call a FaultyFileSystem can fail, as bits of a set.
// MakeUnique and OpenUnnamed count as an open, LinkUnnamed as a rename,
// SyncDir as a sync, Unlock as a lock; Stat,
// ListDir, Seek and Size are never failed by count.
enum FsCall : std::uint16_t {
  kCallOpen = 1 << 0,
  kCallRead = 1 << 1,
  kCallWrite = 1 << 2,
  kCallSync = 1 << 3,
  kCallTruncate = 1 << 4,
  kCallRename = 1 << 5,
  kCallLock = 1 << 6,
  kCallClose = 1 << 7,
  kCallRemove = 1 << 8,
};
inline constexpr std::uint16_t kAllCalls = 0x01FF;

// A fault armed by count: the nth call of the chosen kinds fails with err.
struct CallFault {
  int nth = 1;  // 1 = the next call of those kinds
  int err = 5;  // EIO
  std::uint16_t calls = kAllCalls;
  // A failing write stores half of its bytes and reports that, as a full
  // disk does; the next write (the rest) then fails with err.
  bool shortWrite = false;
  // Every later call of those kinds fails too, as on a disk that stays
  // full or broken.
  bool keepFailing = false;
};

// Passes everything to the POSIX file system, but fails chosen calls. A
// failing close still closes the descriptor; a failing rename or remove
// changes nothing.
class FaultyFileSystem : public FileSystem {
 public:
  // Arms `fault`; counting starts now. One fault is armed at a time.
  void FailCall(const CallFault& fault);
  // Fail the nth Write/WriteAt from now on (1 = the next one) and every
  // write after it with `err`; 0 turns it off. With `shortWrite` each
  // failing write stores half of its bytes and reports that.
  void FailWrite(int nth, int err, bool shortWrite = false);
  // Fail every call whose path contains `fragment` and whose operation name
  // (open, remove, rename, stat, sync) equals `op`.
  void FailPath(std::string op, std::string fragment, int err);
  void Reset();

  // Calls of the armed kinds since FailCall, and whether the fault fired.
  int callsSeen() const { return callsSeen_; }
  bool faultHit() const { return faultHit_; }

  int Open(const std::string& path, int flags, int mode) override;
  int Close(int fd) override;
  ssize_t Read(int fd, void* buf, std::size_t n) override;
  ssize_t ReadAt(int fd, void* buf, std::size_t n, std::int64_t offset) override;
  ssize_t Write(int fd, const void* buf, std::size_t n) override;
  ssize_t WriteAt(int fd, const void* buf, std::size_t n, std::int64_t offset) override;
  std::int64_t Seek(int fd, std::int64_t offset, int whence) override;
  std::int64_t Size(int fd) override;
  int Truncate(int fd, std::int64_t size) override;
  int Sync(int fd) override;
  int Lock(int fd, std::int64_t start, std::int64_t len, bool exclusive) override;
  int Unlock(int fd, std::int64_t start, std::int64_t len) override;
  int Stat(const std::string& path, FileStat& out) override;
  int Remove(const std::string& path) override;
  int RenameOver(const std::string& from, const std::string& to) override;
  int RenameNoReplace(const std::string& from, const std::string& to) override;
  int ListDir(const std::string& dir, std::vector<std::string>& names) override;
  int MakeUnique(std::string& pathTemplate) override;
  int SyncDir(const std::string& dir) override;
  int OpenUnnamed(const std::string& dir, int mode) override;
  int LinkUnnamed(int fd, const std::string& path) override;
  void StartWriteback(int fd, std::int64_t offset, std::int64_t n) override;

  int writesSeen = 0;  // counted under the lock; read it once the calls are over
  // Sync and SyncDir succeed without forcing anything to disk, and no
  // writeback is started (sweeps run
  // an operation thousands of times; what they check does not need the
  // disk).
  bool skipSync = false;

 private:
  bool PathFails(const char* op, const std::string& path, int& err) const;
  // Counts a call of `kind`; true (with the error in `err`) when it fails.
  bool CallFails(FsCall kind, int& err);
  // A write that the armed fault fails: -err, or half of it stored.
  template <typename WriteFn>
  ssize_t FailedWrite(std::size_t n, int err, WriteFn write);

  // The passes of a run may call from several threads at once: the fault's
  // count and state change under this lock, and a write (whose failure may
  // store part of it) is made whole under it.
  mutable std::recursive_mutex mutex_;
  bool armed_ = false;
  CallFault fault_;
  int callsSeen_ = 0;
  bool faultHit_ = false;
  bool shortPending_ = false;
  struct PathFault {
    std::string op, fragment;
    int err;
  };
  std::vector<PathFault> pathFaults_;
};

// Installs a file system for the lifetime of the guard (tests).
class ScopedFs {
 public:
  explicit ScopedFs(FileSystem& fs) { SetFs(&fs); }
  ~ScopedFs() { SetFs(nullptr); }
  ScopedFs(const ScopedFs&) = delete;
  ScopedFs& operator=(const ScopedFs&) = delete;
};

// ---- Names -----------------------------------------------------------------

// The directory part of a path ("" for a bare name) and the last component.
std::string DirName(std::string_view path);
std::string BaseName(std::string_view path);
// dir + "/" + name, or name alone when dir is empty.
std::string JoinPath(std::string_view dir, std::string_view name);

// The existing entry that `path` names, found without regard to case in its
// directory (the exact spelling wins); `path` itself when none exists.
std::string ResolveCase(const std::string& path);
// Whether the entry that ResolveCase finds exists (a Stat of it succeeds),
// with ResolveCase's answer in `resolved` and, given `found`, the Stat of
// the entry there: one look at the entry where ResolveCase and a Stat of its
// answer take two.
bool ResolveExisting(const std::string& path, std::string& resolved, FileStat* found = nullptr);

bool PathExists(const std::string& path);

// ---- Throwing helpers --------------------------------------------------------
// Each throws FileError naming the operation and the file.

// An open file that closes itself. Reads and writes through the file system
// in force.
class File {
 public:
  File() = default;
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  File(File&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept;
  ~File();

  static File OpenRead(const std::string& path);
  // A work file of a fixed name, made new: whatever has the name (a
  // symlink someone planted too) is removed first, and the file is created
  // so that it is never opened through a link.
  static File Create(const std::string& path);
  // A file the sysop may have linked on purpose (a report, the run log),
  // created when missing and emptied, or appended to: a symlink is
  // followed only when it is the sysop's own (see OwnTarget).
  static File Rewrite(const std::string& path);
  static File OpenAppend(const std::string& path);
  static File OpenReadWrite(const std::string& path, bool create = false);

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Up to n bytes; 0 at the end of the file.
  std::size_t ReadSome(void* buf, std::size_t n);
  // Up to n bytes from `offset` on, leaving the file's position as it is;
  // 0 at the end of the file.
  std::size_t ReadSomeAt(void* buf, std::size_t n, std::uint64_t offset);
  // Exactly n bytes, or a read past the end (100).
  void ReadExact(void* buf, std::size_t n);
  // All of it, or 101 on a failed or short write.
  void WriteAll(const void* buf, std::size_t n);
  void WriteAll(std::string_view s) { WriteAll(s.data(), s.size()); }
  std::int64_t Size();
  void Seek(std::int64_t offset);
  void Sync();
  void Close();

 private:
  int fd_ = -1;
  std::string path_;
};

// What `path` names once its symlinks are followed, for a file that the
// program writes: a link is followed only when it belongs to the user the
// program runs as or to root. A link owned by anyone else (planted in a
// directory that others may write, to have a root cron job overwrite a
// file of their choice) is refused: FileError EACCES naming it.
std::string OwnTarget(const std::string& path);

// Copies the rest of `in` to the end of `out`: inside the kernel (as cp
// does) where the file systems can, through a buffer otherwise and after
// any error of the kernel's copy, so that a failure ends the run as a
// buffered copy's does (a read's errno, 101 for a failed or short write).
void CopyRest(File& in, File& out);

// Writeback of a file while it is written: its bytes go to disk from a
// thread of its own where FileCallsMayRunAside(), so that the writer goes on
// at once and its Sync finds little left to do; beside a test's file system
// the writeback is started at once, in the writer's order. Only a hint: it
// forces nothing to disk and never fails.
class WritebackAside {
 public:
  WritebackAside();
  ~WritebackAside();
  WritebackAside(const WritebackAside&) = delete;
  WritebackAside& operator=(const WritebackAside&) = delete;

  // Has the disk take the bytes of `fd` below `end`; the descriptor stays
  // open until Finish.
  void Upto(int fd, std::int64_t end);
  // Waits until the thread is done with the descriptor.
  void Finish();

 private:
  struct Worker;
  std::unique_ptr<Worker> worker_;
  std::int64_t passed_ = 0;  // beside a test's file system
};

void RemoveOrThrow(const std::string& path);
void RenameOverOrThrow(const std::string& from, const std::string& to);

// Reads a whole (small) file; throws when it cannot be opened or read.
std::string ReadWholeFile(const std::string& path);

}  // namespace talverin
