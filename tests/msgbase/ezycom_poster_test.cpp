// Reports posted into an Ezycom board through the poster: a full disk at
// any write of the save is a creation error that leaves the base as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/clock.hpp"
#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "common/run_log.hpp"
#include "common/screen.hpp"
#include "ezycom_fixture.hpp"
#include "fido_fixture.hpp"
#include "msgbase/poster.hpp"
#include "support/testkit.hpp"

namespace talverin::msgbase {
namespace {

using testing::Changed;
using testing::Snapshot;
using testkit::ReadFile;

class EzycomPosterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories("ezy/AREA1");
    config.name = "Sysop Name";
    config.bbs = "My BBS";
    config.nodeAddr = "2:250/0";
    config.msgDir = "E0012ezy";
    testkit::WriteFile("body.txt", testkit::CrLf({"one", "two"}));
    OpenRunLog();
  }
  void TearDown() override { CloseRunLog(); }

  int Post() {
    try {
      PostReport(config, "2:250/12", "Sysop Name", "body.txt", "Summary.RPT");
    } catch (const ProgramExit& e) {
      return e.code();
    }
    return 0;
  }

  testkit::TempDir dir;
  FixedClock clock{MakeTime(2024, 3, 14, 10, 21, 34)};
  ScopedClock useClock{clock};
  MemoryScreen screen;
  ScopedScreen useScreen{screen};
  RunConfig config;
};

TEST_F(EzycomPosterTest, FullDiskAtEveryWriteIsACreationError) {
  ASSERT_EQ(Post(), 0);
  int failures = 0;
  for (bool shortWrite : {false, true}) {
    for (int nth = 1;; ++nth) {
      const auto before = Snapshot("ezy");
      testing::FullDirectoryFs full("ezy/", nth, shortWrite);
      ScopedFs useFs(full);
      int code = Post();
      if (full.failedWrites == 0) {  // the save ended before write nth
        EXPECT_EQ(code, 0);
        break;
      }
      ++failures;
      EXPECT_EQ(code, 4) << nth;
      EXPECT_EQ(Changed(before, Snapshot("ezy")), std::vector<std::string>{})
          << "write " << nth << (shortWrite ? " short" : "");
    }
  }
  EXPECT_GE(failures, 8);  // text, header, receiver record and count, in both modes
  std::string log = ReadFile(kRunLogName);
  EXPECT_NE(log.find("posted to Area E0012ezy as MSG # 3."), std::string::npos) << log;
  EXPECT_NE(log.find("  ERROR - Message Creation Error!"), std::string::npos) << log;
}

}  // namespace
}  // namespace talverin::msgbase
