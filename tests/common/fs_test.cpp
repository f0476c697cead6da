#include "common/fs.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/file_error.hpp"
#include "common/replacement.hpp"
#include "support/testkit.hpp"

namespace talverin {
namespace {

using testkit::Exists;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  EXPECT_EQ(PosixFs().ListDir(dir, names), 0);
  std::sort(names.begin(), names.end());
  return names;
}

template <typename F>
int FileErrorCode(F&& f) {
  try {
    f();
  } catch (const FileError& e) {
    return e.code();
  }
  return 0;
}

TEST(PathNames, SplitAndJoin) {
  EXPECT_EQ(DirName("a/b/c.txt"), "a/b");
  EXPECT_EQ(DirName("c.txt"), "");
  EXPECT_EQ(DirName("/c.txt"), "/");
  EXPECT_EQ(BaseName("a/b/c.txt"), "c.txt");
  EXPECT_EQ(BaseName("c.txt"), "c.txt");
  EXPECT_EQ(JoinPath("", "x"), "x");
  EXPECT_EQ(JoinPath("d", "x"), "d/x");
  EXPECT_EQ(JoinPath("d/", "x"), "d/x");
}

TEST(ResolveCase, FindsADifferentlyCasedName) {
  TempDir dir;
  WriteFile("HubCost.Dat", "h");
  ::mkdir("Sub", 0755);
  WriteFile("Sub/Files.BBS", "f");
  EXPECT_EQ(ResolveCase("HUBCOST.DAT"), "HubCost.Dat");
  EXPECT_EQ(ResolveCase("hubcost.dat"), "HubCost.Dat");
  EXPECT_EQ(ResolveCase("Sub/files.bbs"), "Sub/Files.BBS");
  EXPECT_EQ(ResolveCase(dir.path() + "/Sub/FILES.bbs"), dir.path() + "/Sub/Files.BBS");
  EXPECT_EQ(ResolveCase("NoSuch.Dat"), "NoSuch.Dat");  // missing: the name as given
  EXPECT_EQ(ResolveCase("nodir/x.dat"), "nodir/x.dat");
  EXPECT_TRUE(PathExists("HUBCOST.DAT"));
  EXPECT_FALSE(PathExists("NODECOST.DAT"));
  EXPECT_FALSE(PathExists(""));
  // The exact spelling wins over another case.
  WriteFile("HUBCOST.DAT", "H");
  EXPECT_EQ(ResolveCase("HUBCOST.DAT"), "HUBCOST.DAT");
  EXPECT_EQ(ResolveCase("HubCost.Dat"), "HubCost.Dat");
}

// The name and the answer to whether it exists, in one look: a link whose
// target is gone is found by its name but does not exist.
TEST(ResolveExisting, FindsTheEntryAndWhetherItExists) {
  TempDir dir;
  WriteFile("HubCost.Dat", "h");
  ::mkdir("Sub", 0755);
  WriteFile("Sub/Files.BBS", "files");
  ASSERT_EQ(::symlink("gone", "Dangling.Lnk"), 0);
  struct Case {
    const char* path;
    bool exists;
    const char* resolved;
  };
  const Case cases[] = {
      {"HubCost.Dat", true, "HubCost.Dat"},       {"HUBCOST.DAT", true, "HubCost.Dat"},
      {"sub/files.bbs", false, "sub/files.bbs"},  {"Sub/FILES.bbs", true, "Sub/Files.BBS"},
      {"SUB", true, "Sub"},                       {"NoSuch.Dat", false, "NoSuch.Dat"},
      {"dangling.lnk", false, "Dangling.Lnk"},    {"nodir/x.dat", false, "nodir/x.dat"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    std::string resolved = "stale";
    EXPECT_EQ(ResolveExisting(c.path, resolved), c.exists) << c.path;
    EXPECT_EQ(resolved, c.resolved) << c.path;
  }
  std::string resolved;
  FileStat st;
  ASSERT_TRUE(ResolveExisting("Sub/FILES.bbs", resolved, &st));
  EXPECT_EQ(st.size, 5);
}

TEST(RenameNoReplace, RefusesAnExistingTarget) {
  TempDir dir;
  WriteFile("from", "new");
  WriteFile("to", "old");
  EXPECT_EQ(Fs().RenameNoReplace("from", "to"), -EEXIST);
  EXPECT_EQ(ReadFile("from"), "new");
  EXPECT_EQ(ReadFile("to"), "old");
  EXPECT_EQ(Fs().RenameNoReplace("from", "free"), 0);
  EXPECT_FALSE(Exists("from"));
  EXPECT_EQ(ReadFile("free"), "new");
  EXPECT_EQ(Fs().RenameOver("free", "to"), 0);
  EXPECT_EQ(ReadFile("to"), "new");
}

TEST(ReplaceFileAtomically, WritesTheNewFileAndKeepsPermissions) {
  TempDir dir;
  WriteFile("HUBCOST.DAT", "old contents");
  ::chmod("HUBCOST.DAT", 0640);
  ReplaceFileAtomically("HUBCOST.DAT", "new");
  EXPECT_EQ(ReadFile("HUBCOST.DAT"), "new");
  struct stat st;
  ASSERT_EQ(::stat("HUBCOST.DAT", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ReplaceFileAtomically("fresh.dat", std::string("\0\1", 2));  // no old file
  EXPECT_EQ(ReadFile("fresh.dat"), std::string("\0\1", 2));
  ::mkdir("sub", 0755);
  ReplaceFileAtomically("sub/x.lr", "in a folder");
  EXPECT_EQ(Entries("sub"), std::vector<std::string>{"x.lr"});
  EXPECT_EQ(Entries("."), (std::vector<std::string>{"HUBCOST.DAT", "fresh.dat", "sub"}));
}

TEST(ReplaceFileAtomically, AFailedWriteLeavesTheOldFile) {
  TempDir dir;
  WriteFile("NODECOST.DAT", "the old records");
  FaultyFileSystem faulty;
  ScopedFs use(faulty);
  for (bool shortWrite : {false, true}) {
    faulty.FailWrite(1, ENOSPC, shortWrite);
    EXPECT_EQ(FileErrorCode([] { ReplaceFileAtomically("NODECOST.DAT", std::string(5000, 'n')); }),
              kWriteFailed)
        << shortWrite;
    EXPECT_EQ(ReadFile("NODECOST.DAT"), "the old records");
    EXPECT_EQ(Entries("."), std::vector<std::string>{"NODECOST.DAT"});  // no half-written file left
  }
  faulty.Reset();
  faulty.FailPath("rename", "NODECOST", EACCES);
  EXPECT_EQ(FileErrorCode([] { ReplaceFileAtomically("NODECOST.DAT", "x"); }), EACCES);
  EXPECT_EQ(ReadFile("NODECOST.DAT"), "the old records");
  EXPECT_EQ(Entries("."), std::vector<std::string>{"NODECOST.DAT"});
  // A directory that cannot be forced to disk is an error too: the new file
  // is in place, but its name may not survive a crash.
  faulty.Reset();
  faulty.FailCall({.nth = 2, .err = EIO, .calls = kCallSync});
  EXPECT_EQ(FileErrorCode([] { ReplaceFileAtomically("NODECOST.DAT", "new"); }), EIO);
  EXPECT_EQ(ReadFile("NODECOST.DAT"), "new");
  EXPECT_EQ(Entries("."), std::vector<std::string>{"NODECOST.DAT"});
}

// The new contents wait beside the file until the commit; a replacement
// given up on (an error on its way out) takes its temporary with it.
TEST(FileReplacement, TheTemporaryTakesThePlaceOrGoes) {
  TempDir dir;
  WriteFile("files.bbs", "old");
  {
    FileReplacement list("files.bbs");
    list.Write("new ");
    list.Write("list");
    EXPECT_EQ(DirName(list.path()), "");
    EXPECT_EQ(ReadFile(list.path()), "new list");
    EXPECT_EQ(ReadFile("files.bbs"), "old");
    list.Commit();
  }
  EXPECT_EQ(Entries("."), std::vector<std::string>{"files.bbs"});
  EXPECT_EQ(ReadFile("files.bbs"), "new list");
  {
    FileReplacement list("files.bbs");
    list.Write("never");
  }
  EXPECT_EQ(Entries("."), std::vector<std::string>{"files.bbs"});
  EXPECT_EQ(ReadFile("files.bbs"), "new list");
  FileReplacement copy = FileReplacement::CopyOf("files.bbs");
  copy.Write(" and more");
  copy.Commit();
  EXPECT_EQ(ReadFile("files.bbs"), "new list and more");
  EXPECT_EQ(Entries("."), std::vector<std::string>{"files.bbs"});
}

// The owner and mode of a file; {-1, -1, 0} when it is not there.
struct Owner {
  long uid = -1, gid = -1;
  unsigned mode = 0;
  bool operator==(const Owner&) const = default;
};
Owner OwnerOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  return {static_cast<long>(st.st_uid), static_cast<long>(st.st_gid), st.st_mode & 07777u};
}

// Another user, as a stranger who planted a link would be; only root can
// make a file of another user.
constexpr uid_t kStranger = 4242;

// A file replaced by a run as root keeps its owner, group and mode, so the
// sysop's own tools can still write it; both ways of replacing.
TEST(ReplaceFileAtomically, AReplacedFileKeepsItsOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file another owner";
  TempDir dir;
  for (bool built : {false, true}) {
    SCOPED_TRACE(built ? "FileReplacement" : "ReplaceFileAtomically");
    WriteFile("NODECOST.DAT", "old");
    ASSERT_EQ(::chown("NODECOST.DAT", kStranger, kStranger + 1), 0);
    ASSERT_EQ(::chmod("NODECOST.DAT", 0660), 0);
    if (built) {
      FileReplacement data("NODECOST.DAT");
      data.Write("new");
      data.Commit();
    } else {
      ReplaceFileAtomically("NODECOST.DAT", "new");
    }
    EXPECT_EQ(ReadFile("NODECOST.DAT"), "new");
    EXPECT_EQ(OwnerOf("NODECOST.DAT"), (Owner{kStranger, kStranger + 1, 0660}));
  }
}

// A files.bbs that is a link (areas sharing one list) is replaced at the
// file it names and stays a link; a list of several hard links keeps them
// all. Both ways of replacing.
TEST(ReplaceFileAtomically, LinkedFilesAreReplacedWhereTheContentsLive) {
  TempDir dir;
  ::mkdir("shared", 0755);
  ::mkdir("area", 0755);
  for (bool built : {false, true}) {
    SCOPED_TRACE(built ? "FileReplacement written by name" : "ReplaceFileAtomically");
    auto replace = [built](const std::string& target, const std::string& contents) {
      if (!built) return ReplaceFileAtomically(target, contents);
      FileReplacement list(target);
      File out = File::OpenAppend(list.path());
      out.WriteAll(contents);
      out.Close();
      list.Commit();
    };
    std::remove("area/files.bbs");
    WriteFile("shared/files.bbs", "NEWS.ZIP [01]");
    ASSERT_EQ(::symlink("../shared/files.bbs", "area/files.bbs"), 0);
    replace("area/files.bbs", "NEWS.ZIP [02]");
    struct stat st;
    ASSERT_EQ(::lstat("area/files.bbs", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile("shared/files.bbs"), "NEWS.ZIP [02]");
    EXPECT_EQ(Entries("shared"), std::vector<std::string>{"files.bbs"});

    std::remove("area/files.bbs");
    ASSERT_EQ(::link("shared/files.bbs", "area/files.bbs"), 0);
    replace("area/files.bbs", "NEWS.ZIP [03] longer than before");
    replace("area/files.bbs", "NEWS.ZIP [04]");
    EXPECT_EQ(ReadFile("shared/files.bbs"), "NEWS.ZIP [04]");
    ASSERT_EQ(::stat("area/files.bbs", &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_EQ(Entries("area"), std::vector<std::string>{"files.bbs"});
    EXPECT_EQ(Entries("shared"), std::vector<std::string>{"files.bbs"});
  }
}

// A work file of a fixed name is made new: a link planted under its name,
// by anyone, is removed, never written through.
TEST(File, CreateNeverWritesThroughALink) {
  TempDir dir;
  WriteFile("decoy", "precious");
  ASSERT_EQ(::symlink("decoy", "TALVE.$$$"), 0);
  ASSERT_EQ(::symlink("missing-decoy", "SENT.$$$"), 0);
  for (const char* name : {"TALVE.$$$", "SENT.$$$"}) {
    File f = File::Create(name);
    f.WriteAll("log copy");
    f.Close();
    struct stat st;
    ASSERT_EQ(::lstat(name, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(ReadFile(name), "log copy");
  }
  EXPECT_EQ(ReadFile("decoy"), "precious");
  EXPECT_FALSE(Exists("missing-decoy"));
}

// A file the sysop may link on purpose (run log, reports, cost files) is
// written through a link of the program's own user or root, and refused
// through anyone else's, whichever way it is written.
TEST(File, LinksOfOtherUsersAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a link of another user";
  TempDir dir;
  using Write = void (*)(const std::string&);
  const struct {
    const char* how;
    Write write;
  } ways[] = {
      {"rewrite", [](const std::string& p) { File::Rewrite(p).WriteAll("report"); }},
      {"append", [](const std::string& p) { File::OpenAppend(p).WriteAll("report"); }},
      {"replace", [](const std::string& p) { ReplaceFileAtomically(p, "report"); }},
  };
  for (const auto& w : ways) {
    SCOPED_TRACE(w.how);
    WriteFile("decoy", "precious");
    std::remove("daily.rpt");
    std::remove("step.rpt");
    // A link of a stranger, also behind a link of the sysop's own.
    ASSERT_EQ(::symlink("decoy", "daily.rpt"), 0);
    ASSERT_EQ(::lchown("daily.rpt", kStranger, kStranger), 0);
    ASSERT_EQ(::symlink("daily.rpt", "step.rpt"), 0);
    for (const char* name : {"daily.rpt", "step.rpt"}) {
      try {
        w.write(name);
        ADD_FAILURE() << name << " written through a stranger's link";
      } catch (const FileError& e) {
        EXPECT_EQ(e.code(), EACCES);
        EXPECT_NE(std::string(e.what()).find("daily.rpt"), std::string::npos) << e.what();
      }
    }
    EXPECT_EQ(ReadFile("decoy"), "precious");
    // The sysop's own link is followed.
    ASSERT_EQ(::lchown("daily.rpt", 0, 0), 0);
    w.write("step.rpt");
    EXPECT_NE(ReadFile("decoy").find("report"), std::string::npos);
  }
}

TEST(File, WriteFailuresAreError101) {
  TempDir dir;
  FaultyFileSystem faulty;
  ScopedFs use(faulty);
  File f = File::Create("out.dat");
  faulty.FailWrite(1, ENOSPC, /*shortWrite=*/true);
  EXPECT_EQ(FileErrorCode([&] { f.WriteAll(std::string(100, 'x')); }), kWriteFailed);
  faulty.FailWrite(1, EIO);
  EXPECT_EQ(FileErrorCode([&] { f.WriteAll("abc"); }), kWriteFailed);
  faulty.FailWrite(0, 0);
  f.WriteAll("ok");  // the next write goes through again
  f.Close();
  EXPECT_EQ(ReadFile("out.dat"), std::string(50, 'x') + "ok");
}

TEST(File, ReadsAndOpenErrors) {
  TempDir dir;
  WriteFile("ten.dat", "0123456789");
  File f = File::OpenRead("ten.dat");
  EXPECT_EQ(f.Size(), 10);
  char buf[8];
  f.ReadExact(buf, 8);
  EXPECT_EQ(std::string(buf, 8), "01234567");
  EXPECT_EQ(FileErrorCode([&] { f.ReadExact(buf, 3); }), kReadPastEnd);
  f.Seek(9);
  EXPECT_EQ(f.ReadSome(buf, 8), 1u);
  EXPECT_EQ(f.ReadSome(buf, 8), 0u);
  f.Close();
  f.Close();  // closing twice is harmless
  EXPECT_EQ(FileErrorCode([] { File::OpenRead("missing.dat"); }), ENOENT);
  EXPECT_EQ(FileErrorCode([] { RemoveOrThrow("missing.dat"); }), ENOENT);
  EXPECT_EQ(FileErrorCode([] { RenameOverOrThrow("missing.dat", "x"); }), ENOENT);
  EXPECT_EQ(ReadWholeFile("ten.dat"), "0123456789");
  File a = File::OpenAppend("ten.dat");
  a.WriteAll("AB");
  a.Close();
  EXPECT_EQ(ReadFile("ten.dat"), "0123456789AB");
  File rw = File::OpenReadWrite("made.dat", /*create=*/true);
  rw.WriteAll("xy");
  rw.Close();
  EXPECT_EQ(ReadFile("made.dat"), "xy");
  EXPECT_EQ(FileErrorCode([] { File::OpenReadWrite("absent.dat"); }), ENOENT);
}

// The kernel's copy and the buffered one (a file system that cannot copy
// in the kernel) give the same bytes, from where the source stands to the
// end of what the destination holds; a full disk part way is a failed write.
TEST(CopyRest, CopiesTheRestInTheKernelOrThroughABuffer) {
  std::string big;
  for (int i = 0; big.size() < 300000; ++i) big += "line " + std::to_string(i) + "\r\n";
  for (const bool inKernel : {true, false}) {
    TempDir dir;
    WriteFile("in.dat", big);
    FaultyFileSystem faulty;
    std::optional<ScopedFs> use;
    if (!inKernel) use.emplace(faulty);
    File in = File::OpenRead("in.dat");
    in.Seek(7);
    File out = File::Create("out.dat");
    out.WriteAll("head:");
    CopyRest(in, out);
    out.Close();
    EXPECT_EQ(ReadFile("out.dat"), "head:" + big.substr(7)) << inKernel;
  }
  TempDir dir;
  WriteFile("in.dat", big);
  FaultyFileSystem faulty;
  ScopedFs use(faulty);
  File in = File::OpenRead("in.dat");
  File out = File::Create("out.dat");
  faulty.FailWrite(3, ENOSPC, /*shortWrite=*/true);
  EXPECT_EQ(FileErrorCode([&] { CopyRest(in, out); }), kWriteFailed);
}

// The writeback of a file being written is asked for in the writer's order,
// each byte once, beside a test's file system; on a thread of its own
// beside the real one, where the file is whole once the thread is done.
TEST(WritebackAside, HintsEachRangeOnceAndLeavesTheFileWhole) {
  class Recording : public FaultyFileSystem {
   public:
    void StartWriteback(int, std::int64_t offset, std::int64_t n) override { ranges.push_back({offset, n}); }
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  } recording;
  {
    ScopedFs use(recording);
    WritebackAside writeback;
    for (std::int64_t end : {100, 100, 250, 200, 400}) writeback.Upto(3, end);
    writeback.Finish();
  }
  EXPECT_EQ(recording.ranges, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 100}, {100, 150}, {250, 150}}));

  TempDir dir;
  const std::string block(64 << 10, 'x');
  File out = File::Create("big.dat");
  WritebackAside writeback;
  for (int i = 1; i <= 40; ++i) {
    out.WriteAll(block);
    writeback.Upto(out.fd(), std::int64_t{i} * static_cast<std::int64_t>(block.size()));
  }
  writeback.Finish();
  out.Sync();
  out.Close();
  EXPECT_EQ(ReadFile("big.dat").size(), 40 * block.size());
}

}  // namespace
}  // namespace talverin

namespace talverin {
namespace {

// One call of each kind, in this order; each answers its result.
std::vector<long> EveryKindOfCall(FileSystem& fs) {
  std::vector<long> r;
  int fd = fs.Open("f", O_RDWR | O_CREAT, 0644);
  r.push_back(fd < 0 ? fd : 0);
  r.push_back(fs.WriteAt(fd, "abcd", 4, 0));
  char buf[4];
  r.push_back(fs.ReadAt(fd, buf, 4, 0));
  r.push_back(fs.Sync(fd));
  r.push_back(fs.Truncate(fd, 2));
  r.push_back(fs.Lock(fd, 0, 1, true));
  r.push_back(fs.Close(fd));
  r.push_back(fs.RenameOver("f", "g"));
  r.push_back(fs.Remove("g"));
  return r;
}

TEST(FaultyFileSystem, FailsTheNthCallOfTheChosenKinds) {
  struct Case {
    CallFault fault;
    std::vector<long> want;
  } cases[] = {
      {{.nth = 1, .err = EIO}, {-EIO, -EBADF, -EBADF, -EBADF, -EBADF, -EBADF, -EBADF, -ENOENT, -ENOENT}},
      {{.nth = 2, .err = ENOSPC}, {0, -ENOSPC, 0, 0, 0, 0, 0, 0, 0}},
      {{.nth = 4, .err = EIO}, {0, 4, 4, -EIO, 0, 0, 0, 0, 0}},
      {{.nth = 1, .err = EIO, .calls = kCallTruncate}, {0, 4, 4, 0, -EIO, 0, 0, 0, 0}},
      {{.nth = 1, .err = EIO, .calls = kCallLock}, {0, 4, 4, 0, 0, -EIO, 0, 0, 0}},
      // A failed close still closes: the rename and the removal work.
      {{.nth = 1, .err = EIO, .calls = kCallClose}, {0, 4, 4, 0, 0, 0, -EIO, 0, 0}},
      {{.nth = 1, .err = EIO, .calls = kCallRename}, {0, 4, 4, 0, 0, 0, 0, -EIO, -ENOENT}},
      {{.nth = 1, .err = EIO, .calls = kCallRemove}, {0, 4, 4, 0, 0, 0, 0, 0, -EIO}},
      {{.nth = 3, .err = EIO, .keepFailing = true}, {0, 4, -EIO, -EIO, -EIO, -EIO, -EIO, -EIO, -EIO}},
      // Half stored, then the rest of the write (the read here) is refused.
      {{.nth = 1, .err = ENOSPC, .calls = kCallWrite | kCallRead, .shortWrite = true},
       {0, 2, -ENOSPC, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    FaultyFileSystem faulty;
    faulty.FailCall(c.fault);
    EXPECT_EQ(EveryKindOfCall(faulty), c.want) << c.fault.nth << " " << c.fault.calls;
    EXPECT_TRUE(faulty.faultHit());
  }
  TempDir dir;
  FaultyFileSystem faulty;
  faulty.FailCall({.nth = 10});
  EveryKindOfCall(faulty);
  EXPECT_FALSE(faulty.faultHit());
  EXPECT_EQ(faulty.callsSeen(), 9);
  EXPECT_FALSE(Exists("f") || Exists("g"));
}

}  // namespace
}  // namespace talverin
