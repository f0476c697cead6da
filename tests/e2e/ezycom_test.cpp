// Reports posted into an Ezycom message base by the real program: the bytes
// of every file of the base after a run, the area texts that cannot be
// opened, and many programs posting into the same base at once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "msgbase/ezycom_records.hpp"
#include "msgbase/name_crc.hpp"
#include "support/testkit.hpp"

namespace talverin {
namespace {

namespace fsys = std::filesystem;
using msgbase::ezycom::FastRecord;
using msgbase::ezycom::Header;
using testkit::CrLf;
using testkit::MatchesGolden;
using testkit::ReadFile;
using testkit::RunTalverin;
using testkit::SourcePath;
using testkit::TempDir;
using testkit::WriteFile;

const std::string kGolden = "tests/e2e/golden/ezycom/";

// The sample system with its reports going to board 12 of the base in ezy/.
void SampleSystemPostingTo(const std::string& msgDir) { testkit::CopySampleSystem(msgDir); }

std::vector<std::string> FilesUnder(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fsys::recursive_directory_iterator(dir)) names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(EzycomRun, TheSampleSystemsReportsInAFreshBase) {
  TempDir dir;
  SampleSystemPostingTo("E0012ezy");
  fsys::create_directories("ezy/AREA1");
  auto r = RunTalverin({}, "1996-01-17 08:00:00");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(FilesUnder("ezy"), (std::vector<std::string>{"ezy/AREA1", "ezy/AREA1/msgh012.bbs",
                                                         "ezy/AREA1/msgt012.bbs", "ezy/msgcount.bbs",
                                                         "ezy/msgexprt.bbs", "ezy/msgfast.bbs"}));
  EXPECT_TRUE(MatchesGolden(kGolden + "sample_msgh012.bbs", ReadFile("ezy/AREA1/msgh012.bbs")));
  EXPECT_TRUE(MatchesGolden(kGolden + "sample_msgt012.bbs", ReadFile("ezy/AREA1/msgt012.bbs")));
  EXPECT_TRUE(MatchesGolden(kGolden + "sample_msgfast.bbs", ReadFile("ezy/msgfast.bbs")));
  std::string counts(2048, '\0');
  counts[22] = 3;
  EXPECT_EQ(ReadFile("ezy/msgcount.bbs"), counts);
  EXPECT_EQ(ReadFile("ezy/msgexprt.bbs"), std::string(1024, '\0'));
  std::string log = ReadFile("TALVERIN.LOG");
  EXPECT_NE(log.find("File Log Summary Report - Detailed posted to Area E0012ezy as MSG # 2."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("File Files Request Report posted to Area E0012ezy as MSG # 3."), std::string::npos)
      << log;
}

TEST(EzycomRun, AreaTextsThatCannotBeOpened) {
  for (const char* msgDir : {"E0000ezy", "E1000ezy", "Eabcdezy", "E0101ezy", "E0012gone"}) {
    TempDir dir;
    SampleSystemPostingTo(msgDir);
    fsys::create_directories("ezy/AREA1");
    auto r = RunTalverin({});
    EXPECT_EQ(r.exitCode, 3) << msgDir << "\n" << r.output;
    EXPECT_NE(ReadFile("TALVERIN.LOG").find("  ERROR - Cannot Open Message Area " + std::string(msgDir) + "!"),
              std::string::npos)
        << msgDir;
    EXPECT_EQ(FilesUnder("ezy"), std::vector<std::string>{"ezy/AREA1"}) << msgDir;
    EXPECT_FALSE(testkit::Exists("gone")) << msgDir;
  }
}

// ---- Many posters at once -----------------------------------------------------

// A poster of its own: a directory with a configuration naming the shared
// base and a log of one call, so that a run posts its summary and its
// detailed report. The BBS name in the origin line tells its messages apart.
std::string MakePoster(const std::string& base, int id, int board) {
  std::string home = "poster" + std::to_string(id);
  fsys::create_directory(home);
  char msgDir[32];
  std::snprintf(msgDir, sizeof msgDir, "MSGDIR E%04d", board);
  WriteFile(home + "/TALVERIN.CFG",
            CrLf({"NAME Joe Sysop", "BBS Poster " + std::to_string(id), "NODEADDR 1:234/5",
                  std::string(msgDir) + base, "LOG mailer.log", "DETAILED Y"}));
  WriteFile(home + "/mailer.log",
            CrLf({"----------  Thu 14 Mar 24", "+ 02:00:01  Calling The Hub, 1:234/1, 1-800-555-1234",
                  "+ 02:00:20  CONNECT 14400", "+ 02:00:22  The Hub, 1:234/1",
                  "  02:00:30  Sent C:\\OUT\\00EA0001.PKT", "  02:00:31  Eff (2048 bytes) 98%, 1100 Cps",
                  "+ 02:01:05  Mail transfer completed"}));
  return home;
}

pid_t Start(const std::string& home) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(home.c_str()) != 0) _exit(127);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(TALVERIN_BINARY, TALVERIN_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Holds an exclusive lock on a whole file, as another writer of the base
// would, so that the posters started meanwhile all queue behind it. The
// descriptor must not pass to the posters: the lock lives as long as any
// descriptor of it.
class Holder {
 public:
  explicit Holder(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fd_ >= 0) fcntl(fd_, F_OFD_SETLK, &fl);
  }
  ~Holder() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_;
};

// Every board's messages: each poster's two messages there exactly once,
// each header pointing at its own text right after the previous one, one
// receiver record per message, and the count equal to the headers.
void ExpectWholeBase(const std::string& base, const std::map<int, std::multiset<std::string>>& want) {
  std::string counts = ReadFile(base + "/msgcount.bbs");
  std::string fast = ReadFile(base + "/msgfast.bbs");
  std::size_t messages = 0;
  std::set<std::pair<int, int>> fastSeen;
  for (std::size_t at = 0; at + FastRecord::kSize <= fast.size(); at += FastRecord::kSize) {
    FastRecord f = FastRecord::Decode(std::string_view(fast).substr(at, FastRecord::kSize));
    EXPECT_EQ(f.receiverCrc, msgbase::UpperNameCrc("Joe Sysop"));
    EXPECT_TRUE(fastSeen.insert({f.board, f.number}).second) << f.board << "/" << f.number;
  }
  EXPECT_EQ(fast.size() % FastRecord::kSize, 0u);
  for (const auto& [board, origins] : want) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d", board);
    std::string headers = ReadFile(base + "/AREA1/msgh" + name + ".bbs");
    std::string texts = ReadFile(base + "/AREA1/msgt" + name + ".bbs");
    ASSERT_EQ(headers.size() % Header::kSize, 0u) << board;
    std::multiset<std::string> got;
    std::uint32_t next = 0;
    for (std::size_t at = 0; at < headers.size(); at += Header::kSize) {
      Header h = Header::Decode(std::string_view(headers).substr(at, Header::kSize));
      EXPECT_EQ(h.textOffset, next) << board << " message " << at / Header::kSize + 1;
      next = h.textOffset + h.textLength;
      ASSERT_LE(next, texts.size()) << board;
      std::string text = texts.substr(h.textOffset, h.textLength);
      std::size_t origin = text.find(" * Origin: ");
      ASSERT_NE(origin, std::string::npos) << board;
      std::size_t end = text.find(" (1:234/5)\r\r", origin);
      ASSERT_NE(end, std::string::npos) << board;
      EXPECT_EQ(text.substr(end), std::string(" (1:234/5)\r\r\0", 13)) << board;
      got.insert(text.substr(origin, end - origin) + " " + h.subject);
      int number = static_cast<int>(at / Header::kSize + 1);
      EXPECT_TRUE(fastSeen.contains({board, number})) << board << "/" << number;
    }
    EXPECT_EQ(next, texts.size()) << board;
    EXPECT_EQ(got, origins) << board;
    EXPECT_EQ(get_u16le(counts, static_cast<std::size_t>(board - 1) * 2), headers.size() / Header::kSize)
        << board;
    messages += headers.size() / Header::kSize;
  }
  EXPECT_EQ(fastSeen.size(), messages);
}

TEST(EzycomRun, EightPostersAtOnceInOneBoardAndInEightBoards) {
  TempDir dir;
  const std::string base = dir.path() + "/ezy";
  fsys::create_directories(base + "/AREA1");
  std::map<int, std::multiset<std::string>> want;
  constexpr int kRounds = 4;
  int id = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (bool oneBoard : {false, true}) {
      std::vector<std::string> homes;
      for (int i = 0; i < 8; ++i) {
        int board = oneBoard ? 12 : 21 + i;
        ++id;
        homes.push_back(MakePoster(base, id, board));
        for (const char* subject : {" Sorvantis Log Summary Report", "Log Summary Report - Detailed"}) {
          want[board].insert(" * Origin: Poster " + std::to_string(id) + " " + subject);
        }
      }
      std::vector<pid_t> pids;
      {
        // The first round meets a base without files: every poster makes
        // the shared files at once. Later rounds queue behind a lock.
        std::unique_ptr<Holder> hold;
        if (round > 0) {
          hold = std::make_unique<Holder>(oneBoard ? base + "/AREA1/msgt012.bbs" : base + "/msgfast.bbs");
        }
        for (const auto& home : homes) pids.push_back(Start(home));
        if (hold) usleep(300 * 1000);
      }
      for (std::size_t i = 0; i < pids.size(); ++i) {
        EXPECT_EQ(Wait(pids[i]), 0) << homes[i] << "\n" << ReadFile(homes[i] + "/TALVERIN.LOG");
      }
      ExpectWholeBase(base, want);
    }
  }
}

}  // namespace
}  // namespace talverin
