// Download counters: the counter after the first "[" of every files.bbs line
// that names a file sent in answer to a request, and the lists that must
// come out of it undamaged.
#include "reports/download_counters.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/fs.hpp"
#include "common/file_error.hpp"
#include "common/run_log.hpp"
#include "reports/report_fixture.hpp"
#include "support/testkit.hpp"

namespace talverin::reports {
namespace {

using testkit::CrLf;
using testkit::Exists;
using testkit::MatchesGolden;
using testkit::ReadFile;
using testkit::WriteFile;

const std::string kGolden = "tests/reports/golden/";

TEST(RaiseDownloadCounter, Rules) {
  struct Case {
    const char* line;
    const char* want;
    bool raised;
  };
  const Case cases[] = {
      {"FILE.ZIP [07] description", "FILE.ZIP [08] description", true},
      {"FILE.ZIP [09] description", "FILE.ZIP [10] description", true},
      {"FILE.ZIP [41] description", "FILE.ZIP [42] description", true},
      {"FILE.ZIP [00]", "FILE.ZIP [01]", true},
      // A counter that outgrows its two places keeps counting in full and
      // leaves the description where it is.
      {"FILE.ZIP [99] description", "FILE.ZIP [100] description", true},
      {"FILE.ZIP [100] description", "FILE.ZIP [101] description", true},
      {"FILE.ZIP [999] description", "FILE.ZIP [1000] description", true},
      // Not a number counts as 0.
      {"FILE.ZIP [ab] description", "FILE.ZIP [01] description", true},
      {"FILE.ZIP [--] description", "FILE.ZIP [01] description", true},
      {"FILE.ZIP [ 7] description", "FILE.ZIP [08] description", true},
      // Without a "]" the two characters after "[" are the counter all the same.
      {"FILE.ZIP [12 description", "FILE.ZIP [13 description", true},
      {"FILE.ZIP [5", "FILE.ZIP [06", true},
      {"FILE.ZIP [", "FILE.ZIP [01", true},
      // Only the first "[" counts.
      {"FILE.ZIP [03] see [99]", "FILE.ZIP [04] see [99]", true},
      // Without a "[" the line stays as it is.
      {"FILE.ZIP  A file without a counter", "FILE.ZIP  A file without a counter", false},
      {"FILE.ZIP", "FILE.ZIP", false},
  };
  for (const Case& c : cases) {
    std::string line = c.line;
    EXPECT_EQ(RaiseDownloadCounter(line), c.raised) << c.line;
    EXPECT_EQ(line, c.want) << c.line;
  }
}

TEST(RaiseDownloadCounter, KeepsCountingOverManyRuns) {
  std::string line = "FILE.ZIP [97] description";
  for (int i = 0; i < 5; ++i) RaiseDownloadCounter(line);
  EXPECT_EQ(line, "FILE.ZIP [102] description");
}

class DownloadCountersTest : public testing::ReportTest {
 protected:
  DownloadCountersTest() { std::filesystem::create_directories("files/utils"); }
};

TEST_F(DownloadCountersTest, RaisesEveryLineThatNamesTheFile) {
  const std::string before = CrLf({
      "PKZ204G.EXE   [99] PKZIP 2.04g",
      "              | Runs on any PC with DOS 3.3 or later",
      "FILE.ZIP      [07] A file",
      "MYFILE.ZIP    [41] Another file whose name holds FILE.ZIP",
      "file.zip      [03] The same name in small letters",
      "FILE.ZIP      Mentioned again, but without a counter",
      "ARJ241A.EXE   [12] ARJ 2.41a",
  });
  WriteFile("files/utils/files.bbs", before);
  EXPECT_TRUE(MatchesGolden(kGolden + "files_before.bbs", before));
  WriteFile("FRR.dat", CrLf({"files/utils/FILE.ZIP", "files/utils/PKZ204G.EXE", "files/utils/FILE.ZIP"}));
  UpdateDownloadCounters();
  EXPECT_TRUE(MatchesGolden(kGolden + "files_after.bbs", ReadFile("files/utils/files.bbs")));
  EXPECT_FALSE(Exists("FRR.dat"));
}

TEST_F(DownloadCountersTest, FindsTheListsInAnyCaseAndPassesOverMissingOnes) {
  std::filesystem::create_directories("files/nodelist");
  WriteFile("files/nodelist/FILES.BBS", CrLf({"NODELIST.A15  [41] Nodelist"}));
  // A DOS path, a directory that is gone, a directory without a list, a
  // path that names no file: all passed over.
  WriteFile("frr.DAT", CrLf({"C:\\FILES\\NODELIST.A15", "gone/away/NODELIST.A15", "files/utils/NODELIST.A15",
                             "files/nodelist/", "files/nodelist/NODELIST.A15"}));
  UpdateDownloadCounters();
  EXPECT_EQ(ReadFile("files/nodelist/FILES.BBS"), CrLf({"NODELIST.A15  [42] Nodelist"}));
  EXPECT_FALSE(Exists("frr.DAT"));
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(".")) left.push_back(e.path().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"./files", "./files/nodelist", "./files/nodelist/FILES.BBS",
                                            "./files/utils", "./netmail"}));
}

TEST_F(DownloadCountersTest, LinesTheProgramDoesNotChangeStayByteForByte) {
  // Line ends of every kind, a line longer than 255 characters, a code page
  // 437 description and a last line without a line end.
  const std::string longLine = "OTHER.ZIP     [05] " + std::string(300, 'x');
  const std::string before = "FILE.ZIP [07] First\n" + longLine + "\r" + "FILE.ZIP [09] \x84\x94\x81 in CP437\r\n" +
                             "NOTE: no counter here\n" + "FILE.ZIP [11] " + std::string(280, 'y');
  const std::string after = "FILE.ZIP [08] First\n" + longLine + "\r" + "FILE.ZIP [10] \x84\x94\x81 in CP437\r\n" +
                            "NOTE: no counter here\n" + "FILE.ZIP [12] " + std::string(280, 'y');
  WriteFile("files/utils/files.bbs", before);
  WriteFile("FRR.dat", CrLf({"files/utils/FILE.ZIP"}));
  UpdateDownloadCounters();
  EXPECT_EQ(ReadFile("files/utils/files.bbs"), after);
}

TEST_F(DownloadCountersTest, AListWithoutTheNameIsNotRewritten) {
  WriteFile("files/utils/files.bbs", CrLf({"ARJ241A.EXE   [12] ARJ 2.41a"}));
  std::filesystem::permissions("files/utils/files.bbs", std::filesystem::perms::owner_read);
  const auto stamp = std::filesystem::last_write_time("files/utils/files.bbs");
  WriteFile("FRR.dat", CrLf({"files/utils/PKZ204G.EXE"}));
  UpdateDownloadCounters();
  EXPECT_EQ(std::filesystem::last_write_time("files/utils/files.bbs"), stamp);
  EXPECT_EQ(screen.Row(10), std::string(80, ' '));
}

// Refuses to open files.bbs for writing, as the system does for a list
// without write permission or on a read-only medium (root ignores the
// permission, so the refusal is played here).
class WriteProtectedList : public FaultyFileSystem {
 public:
  explicit WriteProtectedList(int err) : err_(err) {}
  int Open(const std::string& path, int flags, int mode) override {
    const bool writes = (flags & O_ACCMODE) != O_RDONLY;
    if (writes && path.find("files.bbs") != std::string::npos) return -err_;
    return FaultyFileSystem::Open(path, flags, mode);
  }

 private:
  int err_;
};

TEST_F(DownloadCountersTest, AWriteProtectedListIsPassedOverAndTheRunGoesOn) {
  const std::string before = CrLf({"FILE.ZIP [07] A file"});
  for (int err : {EACCES, EROFS}) {
    WriteFile("files/utils/files.bbs", before);
    WriteFile("FRR.dat", CrLf({"files/utils/FILE.ZIP"}));
    OpenRunLog();
    {
      WriteProtectedList fs(err);
      ScopedFs useFs(fs);
      UpdateDownloadCounters();
    }
    CloseRunLog();
    EXPECT_EQ(ReadFile("files/utils/files.bbs"), before);
    EXPECT_FALSE(Exists("FRR.dat"));
    EXPECT_NE(ReadFile("TALVERIN.LOG").find("  ERROR - Cannot update download counters in files/utils/files.bbs\r\n"),
              std::string::npos);
    EXPECT_NE(screen.Row(10).find("Cannot update files/utils/files.bbs"), std::string::npos);
  }
}

TEST_F(DownloadCountersTest, ADirectoryThatMayNotBeWrittenIsPassedOver) {
  // The new list cannot be made beside the old one.
  const std::string before = CrLf({"FILE.ZIP [07] A file"});
  WriteFile("files/utils/files.bbs", before);
  WriteFile("FRR.dat", CrLf({"files/utils/FILE.ZIP"}));
  FaultyFileSystem fs;
  fs.FailPath("open", "files/utils/.talverin", EACCES);
  {
    ScopedFs useFs(fs);
    UpdateDownloadCounters();
  }
  EXPECT_EQ(ReadFile("files/utils/files.bbs"), before);
  EXPECT_NE(screen.Row(10).find("Cannot update files/utils/files.bbs"), std::string::npos);
}

TEST_F(DownloadCountersTest, ADiskFullEndsTheRunAndLeavesTheListWhole) {
  const std::string before = CrLf({"FILE.ZIP [07] A file"});
  WriteFile("files/utils/files.bbs", before);
  WriteFile("FRR.dat", CrLf({"files/utils/FILE.ZIP"}));
  FaultyFileSystem fs;
  fs.FailWrite(1, ENOSPC, true);
  {
    ScopedFs useFs(fs);
    EXPECT_THROW(UpdateDownloadCounters(), FileError);
  }
  EXPECT_EQ(ReadFile("files/utils/files.bbs"), before);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("files/utils")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"files.bbs"});
}

TEST_F(DownloadCountersTest, ALongListAndManyRequests) {
  // 50,000 lines, and a busy period: 3,000 requests for two of its files.
  std::string before;
  for (int i = 0; i < 50000; ++i) {
    before += "F" + std::to_string(100000 + i) + ".ZIP  [" + std::to_string(10 + i % 90) + "] File number " +
              std::to_string(i) + "\r\n";
  }
  WriteFile("files/utils/files.bbs", before);
  std::vector<std::string> requests;
  for (int i = 0; i < 1500; ++i) {
    requests.push_back("files/utils/F149990.ZIP");
    requests.push_back("files/utils/F100001.ZIP");
  }
  WriteFile("FRR.dat", CrLf(requests));
  const auto start = std::chrono::steady_clock::now();
  UpdateDownloadCounters();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(5));
  std::string after = before;
  after.replace(after.find("F149990.ZIP  [50]"), 17, "F149990.ZIP  [1550]");
  after.replace(after.find("F100001.ZIP  [11]"), 17, "F100001.ZIP  [1511]");
  EXPECT_EQ(ReadFile("files/utils/files.bbs"), after);
}

}  // namespace
}  // namespace talverin::reports
