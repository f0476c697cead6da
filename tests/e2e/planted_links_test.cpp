// Whole runs of the sample system as root (as cron often runs it) in a
// directory where another user planted symlinks under the names of the
// files a run writes, each pointing at a decoy outside the system; and the
// owner and mode of the files a run replaces.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/testkit.hpp"

namespace talverin {
namespace {

namespace fsys = std::filesystem;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

constexpr uid_t kStranger = 4242;
constexpr const char* kWhen = "1996-01-17 08:00:00";

// A stranger's link `name` in the system directory to a decoy outside it.
void Plant(const std::string& name) {
  const std::string decoy = "../decoys/" + name;
  WriteFile(decoy, "precious");
  ASSERT_EQ(::symlink(decoy.c_str(), name.c_str()), 0);
  ASSERT_EQ(::lchown(name.c_str(), kStranger, kStranger), 0);
}

class PlantedLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make links of another user";
  }
  // A fresh sample system in sys/, the current directory.
  void FreshSystem() {
    fsys::current_path(dir.path());
    fsys::remove_all("sys");
    fsys::remove_all("decoys");
    fsys::create_directories("decoys");
    fsys::create_directory("sys");
    fsys::current_path("sys");
    testkit::CopySampleSystem("Fnetmail");
  }
  TempDir dir;
};

// The work files of a run are made new: a planted link is removed and the
// run goes on as if it had not been there.
TEST_F(PlantedLinks, WorkFilesAreMadeNewAndTheDecoysStayUntouched) {
  for (const char* name : {"TALVE.$$$", "FILESENT.$$$", "FILEREC.$$$", "SENT.$$$", "RCVD.$$$", "$$.$$",
                           "TOTMSGR.$$$", "TOTMSGS.$$$", "TOTFILR.$$$", "TOTFILS.$$$", "CALLCOST.$$$",
                           "CALLSTOT.$$$", "FAILED.$$$", "FRR.dat", "FRRLOG.$$$"}) {
    SCOPED_TRACE(name);
    FreshSystem();
    Plant(name);
    testkit::RunResult r = testkit::RunTalverin({"TALVERIN.CFG"}, kWhen);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ReadFile(std::string("../decoys/") + name), "precious");
    EXPECT_TRUE(testkit::Exists("netmail/4.msg"));
  }
}

// The files a sysop may link on purpose are not written through a
// stranger's link: the run ends with a file error that names the link.
TEST_F(PlantedLinks, AStrangersLinkToAFileTheSysopMayLinkIsRefused) {
  for (const char* name : {"TALVERIN.LOG", "LDCalls.LOG", "daily.rpt", "daily.dtl"}) {
    SCOPED_TRACE(name);
    FreshSystem();
    Plant(name);
    testkit::RunResult r = testkit::RunTalverin({"TALVERIN.CFG"}, kWhen);
    EXPECT_EQ(r.exitCode, 13) << r.output;
    EXPECT_NE(r.output.find(std::string(name) + " is a symbolic link of another user"), std::string::npos)
        << r.output;
    EXPECT_EQ(ReadFile(std::string("../decoys/") + name), "precious");
  }
}

// A root run leaves the files it replaces with their owner, group and mode,
// and a files.bbs that is a link stays one, its target raised.
TEST_F(PlantedLinks, ReplacedFilesKeepTheirOwnerAndMode) {
  FreshSystem();
  auto setOwner = [](const char* file) {
    ASSERT_EQ(::chown(file, kStranger, kStranger + 1), 0);
    ASSERT_EQ(::chmod(file, 0660), 0);
  };
  auto expectOwner = [](const char* file) {
    struct stat st;
    ASSERT_EQ(::stat(file, &st), 0);
    EXPECT_EQ(st.st_uid, kStranger) << file;
    EXPECT_EQ(st.st_gid, kStranger + 1) << file;
    EXPECT_EQ(st.st_mode & 07777, 0660u) << file;
  };
  const char* list = "files/nodelist/files.bbs";
  fsys::rename(list, "../decoys/shared.bbs");
  ASSERT_EQ(::symlink("../../../decoys/shared.bbs", list), 0);
  const std::string before = ReadFile("../decoys/shared.bbs");
  setOwner("../decoys/shared.bbs");
  ASSERT_EQ(testkit::RunTalverin({"TALVERIN.CFG"}, kWhen).exitCode, 0);
  expectOwner("../decoys/shared.bbs");
  EXPECT_NE(ReadFile("../decoys/shared.bbs"), before);  // a counter raised
  struct stat st;
  ASSERT_EQ(::lstat(list, &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  setOwner("TALVERIN.LR");
  ASSERT_EQ(testkit::RunTalverin({"TALVERIN.CFG"}, kWhen).exitCode, 0);
  expectOwner("TALVERIN.LR");
}

}  // namespace
}  // namespace talverin
