// Complete runs of the real program posting into a Hudson message base:
// the five files after the sample system's run against golden files, the
// area texts and bases that cannot be opened, and eight programs posting
// into one base at the same time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "support/posted_messages.hpp"
#include "support/testkit.hpp"

namespace talverin {
namespace {

namespace fsys = std::filesystem;
using namespace std::string_literals;
using testkit::CrLf;
using testkit::MatchesGolden;
using testkit::ReadFile;
using testkit::SourcePath;
using testkit::WriteFile;

const std::string kGolden = "tests/e2e/golden/hudson/";
// The first test compares each of these with its golden and also holds the directory to this
// count, so a sixth file left in the base fails it.
const std::vector<std::string> kBaseFiles = {"msghdr.bbs", "msgidx.bbs", "msginfo.bbs", "msgtoidx.bbs",
                                             "msgtxt.bbs"};

// Keyed by file name, so two snapshots are equal only when the same names hold the same bytes,
// whatever order the directory lists them in.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fsys::directory_iterator(dir)) {
    files[e.path().filename().string()] = ReadFile(e.path().string());
  }
  return files;
}

// The sample system's configuration with another MSGDIR.
void SampleSystemPostingTo(const std::string& msgDir) { testkit::CopySampleSystem(msgDir); }

TEST(HudsonRun, TheSampleSystemPostsItsThreeReports) {
  testkit::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(SampleSystemPostingTo("H012hudson"));
  // The base directory starts empty, so the run has to make the files itself and its messages are
  // numbered from 1.
  fsys::create_directory("hudson");
  auto r = testkit::RunTalverin({}, "1996-01-17 08:00:00");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  for (const std::string& name : kBaseFiles) {
    EXPECT_TRUE(MatchesGolden(kGolden + name, ReadFile("hudson/" + name))) << name;
  }
  EXPECT_EQ(Snapshot("hudson").size(), kBaseFiles.size());
  std::string log = ReadFile("TALVERIN.LOG");
  for (const char* line : {"posted to Area H012hudson as MSG # 1.", "posted to Area H012hudson as MSG # 2.",
                           "posted to Area H012hudson as MSG # 3."}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST(HudsonRun, AreasThatCannotBeOpenedEndWithCode3AndTouchNothing) {
  testkit::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(SampleSystemPostingTo("H012hudson"));
  fsys::create_directory("hudson");
  // This run makes a whole base first. Taking one file away then gives a base that is present but
  // incomplete, and the second snapshot is what each failing run must leave: the missing file not
  // made anew, the other four unchanged.
  ASSERT_EQ(testkit::RunTalverin({}, "1996-01-17 08:00:00").exitCode, 0);
  const auto good = Snapshot("hudson");
  fsys::remove("hudson/msgtoidx.bbs");
  const auto broken = Snapshot("hudson");
  for (const char* msgDir : {"H012hudson", "H000hudson", "H201hudson", "Habchudson", "H000", "H201"}) {
    std::string cfg = ReadFile("TALVERIN.CFG");
    std::size_t at = cfg.find("MSGDIR ");
    // Replaces the value up to the CR and keeps the line end, so each pass overwrites the area
    // text of the pass before.
    cfg.replace(at, cfg.find('\r', at) - at, "MSGDIR "s + msgDir);
    WriteFile("TALVERIN.CFG", cfg);
    auto r = testkit::RunTalverin({}, "1996-01-18 08:00:00");
    EXPECT_EQ(r.exitCode, 3) << msgDir << r.output;
    // The closing "!" is part of the search, so the line for H000hudson cannot pass for that of
    // H000.
    EXPECT_NE(ReadFile("TALVERIN.LOG").find("  ERROR - Cannot Open Message Area "s + msgDir + "!"),
              std::string::npos)
        << msgDir;
    EXPECT_EQ(Snapshot("hudson"), broken) << msgDir;
  }
  // H000 and H201 name no directory after the board number, so base files made for them could turn
  // up in the current directory.
  for (const char* name : {"msginfo.bbs", "msghdr.bbs"}) EXPECT_FALSE(testkit::Exists(name));
  // Shows that the first run did post, so the comparisons above were not made on an empty
  // directory.
  EXPECT_EQ(good.size(), 5u);
}

// ---- Eight at once ----------------------------------------------------------

constexpr int kPosters = 8;

std::string BoardText(int board) {
  std::string text = std::to_string(board);
  // Pads to three digits: 5 becomes "005" and 100 stays as it is. The size is tested before
  // subtracting because the unsigned difference would wrap for a longer text.
  return std::string(text.size() < 3 ? 3 - text.size() : 0, '0') + text;
}

// A system of its own in directory pN, posting into ../base.
void MakePoster(int n, int round, int board) {
  std::string dir = "p" + std::to_string(n);
  fsys::create_directories(dir);
  // The board name carries both poster and round and ends up in the origin line, which is how the
  // test tells the messages of one run from those of all others.
  WriteFile(dir + "/TALVERIN.CFG",
            CrLf({"NAME Sysop " + std::to_string(n), "BBS Board " + std::to_string(n) + " round " + std::to_string(round),
                  "NODEADDR 1:234/" + std::to_string(n), "MSGDIR H" + BoardText(board) + "../base",
                  "LOG mailer.log", "REPORTNAME summary.rpt", "DETAILED Y", "COSTFILE costs.tbl"}));
  WriteFile(dir + "/costs.tbl", CrLf({"DIAL PREFIX 713", "LOCAL COST 10"}));
  WriteFile(dir + "/mailer.log", CrLf({"----------  Mon 15 Aug 94", "+ 14:00:01  BinkleyTerm begin",
                                       "+ 14:10:00  Calling Local Node, 1:106/7, 713-557-1234",
                                       "+ 14:10:10  CONNECT 9600", "+ 14:12:10  Mail transfer completed",
                                       "+ 14:20:00  End"}));
  // The log is the same in every round, so a last-run record kept from the round before could
  // leave the new run nothing to report. In the first round there is no such file, and remove
  // accepts that.
  fsys::remove(dir + "/TALVERIN.LR");
}

// Starts every poster at once and waits for all of them; their exit codes.
std::vector<int> RunAllAtOnce() {
  // All children are started before the first wait; waiting inside the loop would run the posters
  // one after another.
  std::vector<pid_t> pids;
  for (int n = 0; n < kPosters; ++n) {
    pid_t pid = fork();
    if (pid == 0) {
      // Only the child changes directory. The program's path is resolved after this, so a relative
      // one would be looked up below pN.
      if (chdir(("p" + std::to_string(n)).c_str()) != 0) _exit(120);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(TALVERIN_BINARY, TALVERIN_BINARY, static_cast<char*>(nullptr));
      // Reached only when execl fails. _exit keeps the child from running the test program's exit
      // handlers, and 120 and 121 tell a failed chdir from a failed start.
      _exit(121);
    }
    pids.push_back(pid);
  }
  std::vector<int> codes;
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    // Codes stand in poster order; -1 marks a program that did not exit normally.
    codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return codes;
}

// Ordered by both fields, so it can be a set key: the origin tells poster and round, the subject
// tells the two reports of one run apart.
struct Message {
  std::string subject, origin;
  bool operator<(const Message& o) const { return std::tie(subject, origin) < std::tie(o.subject, o.origin); }
};

// Every message of a board, read back through the area, with its origin
// line.
std::vector<Message> BoardMessages(int board) {
  std::vector<Message> found;
  for (const testkit::PostedMessage& p : testkit::ReadPostedMessages("H" + BoardText(board) + "base")) {
    // The origin stays empty when no line has one, and such a message matches no expected entry.
    Message m{p.subject, ""};
    for (const std::string& line : testkit::TextLines(p)) {
      if (line.starts_with(" * Origin: ")) m.origin = line;
    }
    found.push_back(m);
  }
  return found;
}

// The records agree in their counts, the counters agree with the records,
// the text blocks of the headers tile the text file, and no number is
// given twice.
void ExpectSoundBase(const std::map<int, int>& perBoard) {
  std::string hdr = ReadFile("base/msghdr.bbs");
  std::string idx = ReadFile("base/msgidx.bbs");
  std::string toIdx = ReadFile("base/msgtoidx.bbs");
  std::string txt = ReadFile("base/msgtxt.bbs");
  std::string info = ReadFile("base/msginfo.bbs");
  // Three 16-bit values and 200 board counters make 6 + 400 = 406 bytes; the reads below rely on
  // this size.
  ASSERT_EQ(info.size(), 406u);
  ASSERT_EQ(hdr.size() % 187, 0u);
  std::size_t count = hdr.size() / 187;
  EXPECT_EQ(idx.size(), count * 3);
  EXPECT_EQ(toIdx.size(), count * 36);
  int total = 0;
  for (auto [board, n] : perBoard) total += n;
  EXPECT_EQ(count, static_cast<std::size_t>(total));
  std::set<int> numbers;
  // The block at which the next header's text must start. If the first header starts at 0 and
  // takes 3 blocks, the second must start at 3; a gap or an overlap between two posters' texts
  // breaks the chain.
  std::size_t nextBlock = 0;
  std::map<int, int> counted;
  for (std::size_t r = 0; r < count; ++r) {
    std::string h = hdr.substr(r * 187, 187);
    int number = get_u16le(h, 0);
    numbers.insert(number);
    // The index records repeat parts of the header in the same order: number and board in msgidx,
    // the 36 bytes from offset 42 in msgtoidx.
    EXPECT_EQ(get_u16le(idx, r * 3), number);
    EXPECT_EQ(get_u8(idx, r * 3 + 2), get_u8(h, 26));
    EXPECT_EQ(toIdx.substr(r * 36, 36), h.substr(42, 36));
    EXPECT_EQ(get_u16le(h, 8), nextBlock) << r;
    nextBlock += get_u16le(h, 10);
    ++counted[get_u8(h, 26)];
  }
  EXPECT_EQ(nextBlock * 256, txt.size());
  // As many distinct numbers as records, with 1 the lowest and the total the highest, leaves no
  // room for a gap.
  EXPECT_EQ(numbers.size(), count);
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), total);
  EXPECT_EQ(get_u16le(info, 0), 1);
  EXPECT_EQ(get_u16le(info, 2), total);
  EXPECT_EQ(get_u16le(info, 4), total);
  // Board 1 is counted at offset 6, board 5 at 14 and board 200 at 404. Boards nobody posted to
  // must show zero, so a count put on a wrong board is found.
  for (int b = 1; b <= 200; ++b) {
    int want = perBoard.contains(b) ? perBoard.at(b) : 0;
    EXPECT_EQ(get_u16le(info, 4 + 2 * b), want) << b;
    EXPECT_EQ(counted[b], want) << b;
  }
}

TEST(HudsonRun, EightProgramsPostingAtOnce) {
  testkit::TempDir dir;
  fsys::create_directory("base");
  constexpr int kSameBoardRounds = 4;
  constexpr int kOwnBoardRounds = 2;
  std::map<int, int> perBoard;
  std::set<Message> expected;
  // Notes the two reports one run must post. The counts add up over the rounds: board 5 ends with
  // 4 * 8 * 2 = 64 messages and boards 100 to 107 with 4 each, 96 in all.
  auto expect = [&](int n, int round, int board) {
    std::string origin = " * Origin: Board " + std::to_string(n) + " round " + std::to_string(round) + " (1:234/" +
                         std::to_string(n) + ")";
    expected.insert({" Sorvantis Log Summary Report", origin});
    expected.insert({"Log Summary Report - Detailed", origin});
    perBoard[board] += 2;
  };
  // All into board 5 (the first round also makes the base), then each
  // into a board of its own.
  for (int round = 1; round <= kSameBoardRounds + kOwnBoardRounds; ++round) {
    for (int n = 0; n < kPosters; ++n) {
      int board = round <= kSameBoardRounds ? 5 : 100 + n;
      MakePoster(n, round, board);
      expect(n, round, board);
    }
    std::vector<int> codes = RunAllAtOnce();
    EXPECT_EQ(codes, std::vector<int>(kPosters, 0)) << "round " << round;
    // Checked after each round against all posts so far, so damage to earlier messages shows in
    // the round that did it.
    ASSERT_NO_FATAL_FAILURE(ExpectSoundBase(perBoard)) << "round " << round;
  }
  std::vector<Message> all;
  for (auto [board, n] : perBoard) {
    std::vector<Message> found = BoardMessages(board);
    EXPECT_EQ(found.size(), static_cast<std::size_t>(n));
    all.insert(all.end(), found.begin(), found.end());
  }
  // A multiset keeps duplicates, which a set would hide. Equal sizes and each expected message
  // seen once mean none is lost, doubled or foreign.
  std::multiset<Message> seen(all.begin(), all.end());
  EXPECT_EQ(seen.size(), expected.size());
  for (const Message& m : expected) EXPECT_EQ(seen.count(m), 1u) << m.subject << m.origin;
}

}  // namespace
}  // namespace talverin
