#include "common/file_holder.hpp"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "support/testkit.hpp"

namespace talverin {
namespace {

using testkit::TempDir;
using testkit::WriteFile;

// Whether process `pid` has a descriptor open on the file of that inode.
bool Holds(const std::string& pid, dev_t device, ino_t inode) {
  const std::string fds = "/proc/" + pid + "/fd";
  DIR* dir = ::opendir(fds.c_str());
  if (dir == nullptr) return false;
  bool held = false;
  while (struct dirent* fd = ::readdir(dir)) {
    struct stat st;
    if (fd->d_name[0] == '.' || ::stat((fds + "/" + fd->d_name).c_str(), &st) != 0) continue;
    held = held || (st.st_dev == device && st.st_ino == inode);
  }
  ::closedir(dir);
  return held;
}

// The process other than this one that has the file of that inode open; ""
// when there is none. Looked for while the file lives: once it is freed, its
// inode number may name another file.
std::string HolderOf(dev_t device, ino_t inode) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return "";
  const std::string self = std::to_string(::getpid());
  std::string holder;
  while (struct dirent* p = ::readdir(proc)) {
    if (!holder.empty() || p->d_name[0] < '0' || p->d_name[0] > '9' || p->d_name == self) continue;
    if (Holds(p->d_name, device, inode)) holder = p->d_name;
  }
  ::closedir(proc);
  return holder;
}

int LockWhole(int fd) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &fl);
}

// The deleted file lives on in the helper until it is let go, and the helper
// keeps nothing else of the program: a lock the program gave up (its run
// log's, say) can be taken at once by the next run.
TEST(FileHolder, KeepsADeletedFileUntilLetGoAndNothingElse) {
  TempDir dir;
  WriteFile("copy", std::string(1 << 16, 'x'));
  const int lock = ::open("run.log", O_RDWR | O_CREAT, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(LockWhole(lock), 0);
  struct stat st;
  ASSERT_EQ(::stat("copy", &st), 0);

  FileHolder holder;
  ASSERT_TRUE(holder.Hold("copy"));
  ASSERT_EQ(::unlink("copy"), 0);
  ::close(lock);
  const int next = ::open("run.log", O_RDWR);
  EXPECT_EQ(LockWhole(next), 0) << "the helper kept the lock";
  ::close(next);
  const std::string helper = HolderOf(st.st_dev, st.st_ino);
  ASSERT_NE(helper, "") << "nobody holds the deleted file";

  holder.Release();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool held = true;
  while ((held = Holds(helper, st.st_dev, st.st_ino)) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(held) << "the helper did not let go";
}

TEST(FileHolder, AMissingFileIsNotHeld) {
  TempDir dir;
  FileHolder holder;
  EXPECT_FALSE(holder.Hold("missing"));
}

}  // namespace
}  // namespace talverin
