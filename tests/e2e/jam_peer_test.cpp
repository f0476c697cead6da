// An independent JAM reader must read what we write: complete runs of the
// real program post into JAM bases, and the npm package fidonet-jam reads
// them back through a small Node script: the reports of a normal run, the
// cost-share statements and summary. Its whole account of the base is
// compared with a golden file, and the message numbers with the run log.
// Eight programs posting into one base at once must not lose, double or
// misnumber a message.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "msgbase/jam_area.hpp"
#include "msgbase/jam_fixture.hpp"
#include "msgbase/name_crc.hpp"
#include "support/testkit.hpp"

namespace talverin {
namespace {

namespace fsys = std::filesystem;
using msgbase::testing::DecodeJam;
using msgbase::testing::JamFiles;
using msgbase::testing::ReadJam;
using testkit::CrLf;
using testkit::MatchesGolden;
using testkit::ReadFile;
using testkit::SourcePath;
using testkit::WriteFile;

const std::string kGolden = "tests/e2e/golden/jam/";

// scripts/test.sh installs the package under build/; TALVERIN_JAM_PEER
// names another copy.
std::string PeerModule() {
  // A variable that is set but empty still counts: getenv then returns an empty string, not null,
  // so the installed copy is not used and SetUp finds no package at the empty path.
  const char* env = std::getenv("TALVERIN_JAM_PEER");
  return env ? env : SourcePath("build/npm/node_modules/fidonet-jam");
}

// The reader's account of a base, one line per fact, the text both as the
// exact bytes (JSON-quoted) and as the package decodes it.
const char* const kPeerScript = R"JS('use strict';
const JAM = require(process.argv[2]);
const base = JAM(process.argv[3]);
const lines = [];
const out = (s) => lines.push(s);
const die = (what, err) => { console.error(what + ': ' + (err && err.message || err)); process.exit(2); };
const stamp = (a) => a.slice(0, 3).map((v, i) => String(v).padStart(i ? 2 : 4, '0')).join('-') + ' ' +
  a.slice(3, 6).map((v) => String(v).padStart(2, '0')).join(':');
base.readFixedHeaderInfoStruct((err) => {
  if (err) die('base header', err);
  const f = base.fixedHeader;
  out(`base signature=${f.Signature.toString('hex')} created=${f.datecreated} modcounter=${f.modcounter}` +
      ` active=${f.activemsgs} passwordcrc=${f.passwordcrc} basemsgnum=${f.basemsgnum}`);
  base.readJDX((err) => {
    if (err) die('index', err);
    const n = base.size();
    out(`messages ${n}`);
    const one = (i) => {
      if (i > n) { process.stdout.write(lines.join('\n') + '\n'); return; }
      base.readHeader(i, (err, h) => {
        if (err) die('header ' + i, err);
        const d = base.decodeHeader(h, {defaultEncoding: 'cp437'});
        base.decodeMessage(h, {defaultEncoding: 'cp437'}, (err, text) => {
          if (err) die('text ' + i, err);
          const x = base.indexStructure[i - 1];
          out(`message ${i}`);
          out(`  number ${h.MessageNumber}`);
          out(`  index tocrc=${x.ToCRC} offset=${x.offset} readercrc=${base.crc32(d.to || '')}`);
          out(`  from ${d.from}`);
          out(`  to ${d.to}`);
          out(`  subject ${d.subj}`);
          out(`  origAddr ${d.origAddr}`);
          out(`  toAddr ${d.toAddr}`);
          out(`  written ${stamp(d.origTime)}`);
          out(`  processed ${stamp(d.procTime)}`);
          out(`  attribute 0x${h.Attribute.toString(16).padStart(8, '0')}`);
          out(`  subfields ${h.Subfields.map((s) => s.LoID).join(',')}`);
          out(`  kludges ${JSON.stringify(d.kludges)}`);
          out(`  text ${h.Offset}+${h.TxtLen}`);
          const raw = JSON.stringify(base.JDT.slice(h.Offset, h.Offset + h.TxtLen).toString('latin1'));
          out(`  raw ${raw.replace(/[\u007f-\u00ff]/g, (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'))}`);
          for (const l of text.split('\n')) out(`  | ${l}`);
          one(i + 1);
        });
      });
    };
    one(1);
  });
});
)JS";

// One message as parsed from the script's output. The text is held twice: still JSON-quoted under
// the key "raw" in the map, and unquoted in the member raw, which is the one to compare with
// report files.
struct PeerMessage {
  std::map<std::string, std::string> field;  // first word of a line -> the rest
  std::string raw;                           // the text's bytes
};

struct PeerReading {
  // Standard output and standard error of the script together, so a failed assertion that prints
  // it also shows the script's own error text.
  std::string output;
  std::string base;  // the base header line
  // In the order of the index, so position 0 is the line "message 1", whatever number that message
  // carries in the base.
  std::vector<PeerMessage> messages;
};

// The JSON string of a "raw" line: the escapes that JSON.stringify writes
// for the bytes of a latin1 string, and \u00XX for every byte from 0x7F.
std::string Unquote(const std::string& q) {
  std::string s;
  // The bounds leave out the opening and the closing quote. A string shorter than two characters
  // has nothing between them and gives an empty result.
  for (std::size_t i = 1; i + 1 < q.size(); ++i) {
    if (q[i] != '\\') {
      s += q[i];
      continue;
    }
    const char e = q[++i];
    switch (e) {
      case 'r': s += '\r'; break;
      case 'n': s += '\n'; break;
      case 't': s += '\t'; break;
      case 'b': s += '\b'; break;
      case 'f': s += '\f'; break;
      case 'u':
        s += static_cast<char>(std::stoi(q.substr(i + 1, 4), nullptr, 16));
        i += 4;
        break;
      // The escaped quote and the escaped backslash end here: the character after the backslash
      // stands for itself.
      default: s += e;
    }
  }
  return s;
}

// Runs the script on the base, given as a path without extension, and sorts its lines into a
// PeerReading. A script that fails is reported here, but parsing goes on with what it printed, and
// a popen that fails gives an empty reading without a report. Callers therefore assert the number
// of messages before they index into them.
PeerReading ReadWithPeer(const std::string& base) {
  PeerReading r;
  WriteFile("peer.js", kPeerScript);
  // The script takes the package as its first argument and the base as its second. The quotes keep
  // a path with blanks in one piece.
  const std::string cmd = "node peer.js '" + PeerModule() + "' '" + base + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[8192];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  // The loop above reads to the end of the output before this closes the pipe; closed earlier, a
  // script still writing would fail. The script ends with status 2 when the package reports an
  // error, so anything but 0 means the base could not be read through.
  EXPECT_EQ(pclose(p), 0) << r.output;
  std::size_t start = 0;
  while (start < r.output.size()) {
    std::size_t end = r.output.find('\n', start);
    // A last line without a newline counts too: it runs to the end of the output, and start then
    // lies beyond the size, which ends the loop.
    if (end == std::string::npos) end = r.output.size();
    const std::string line = r.output.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("base ")) r.base = line;
    // The blank in the prefix matters: the count line "messages 3" must not open a message, while
    // "message 3" must.
    if (line.starts_with("message ")) r.messages.emplace_back();
    // Only indented facts go on from here. Lines of decoded text, marked "  | ", are skipped,
    // since their words are message content and could otherwise pass for keys and overwrite real
    // fields.
    if (!line.starts_with("  ") || r.messages.empty() || line.starts_with("  | ")) continue;
    // The search starts behind the indent, so "  number 1300" has its blank at 8 and gives the key
    // "number" and the value "1300". Only this first blank separates: a subject that itself begins
    // with a blank keeps it. Without a blank the length below is huge and substr cuts it at the
    // end of the line.
    const std::size_t blank = line.find(' ', 2);
    const std::string key = line.substr(2, blank - 2);
    const std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (key == "raw") r.messages.back().raw = Unquote(value);
    r.messages.back().field[key] = value;
  }
  return r;
}

// The numbers the run log names, in the order of the lines.
std::vector<std::string> LoggedNumbers(const std::string& log) {
  std::vector<std::string> numbers;
  const std::string mark = " as MSG # ";
  for (std::size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at)) {
    // Stepping over the mark puts at on the first digit and also makes the next search start
    // behind this hit. From " as MSG # 1300." the text up to the full stop, "1300", is taken.
    at += mark.size();
    numbers.push_back(log.substr(at, log.find('.', at) - at));
  }
  return numbers;
}

// The message text a report file becomes: its lines, a blank line, the
// tear line, the origin line and an empty line, all ended by CR.
std::string PostedBody(const std::string& reportFile, const std::string& origin) {
  std::string body;
  const std::string r = ReadFile(reportFile);
  std::size_t start = 0;
  while (start < r.size()) {
    std::size_t end = r.find("\r\n", start);
    // A last line without CR LF is treated like one that has it: "A\r\nB" and "A\r\nB\r\n" both
    // become "A\rB\r". In either case start ends up at or beyond the size and the loop stops.
    if (end == std::string::npos) end = r.size();
    body += r.substr(start, end - start) + "\r";
    start = end + 2;
  }
  // The blank line holds one space, and the second CR at the end is the empty line after the
  // origin. The comparison is byte for byte, so both count.
  return body + " \r--- Sorvantis Cost Summary Report v1.0\r * Origin: " + origin + "\r\r";
}

// Gives each test its own temporary directory and a fixed clock for what the test process does
// itself, such as creating a base. The runs of the program get their time separately, as an
// argument of RunTalverin.
class JamPeer : public ::testing::Test {
 protected:
  // A fatal failure or a skip here keeps the test body from running. Where the variable CI is set,
  // to whatever value, a missing package is a failure, so that an automatic run cannot pass by
  // skipping these tests. Elsewhere it is only a skip.
  void SetUp() override {
    if (!fsys::exists(PeerModule())) {
      if (std::getenv("CI")) FAIL() << "fidonet-jam is not installed at " << PeerModule();
      GTEST_SKIP() << "fidonet-jam is not installed (scripts/test.sh installs it)";
    }
  }

  // The sample system with its reports posted into the JAM base
  // netmail/net.
  void SampleSystem() { testkit::CopySampleSystem("Jnetmail/net"); }

  testkit::TempDir dir;
  // Declared before useClock, which refers to it: members are built in this order and destroyed in
  // reverse, so the clock outlives its use.
  FixedClock clock{MakeTime(1996, 1, 10, 9, 30, 0)};
  ScopedClock useClock{clock};
};

TEST_F(JamPeer, EveryReportOfARunReadBackFieldByField) {
  SampleSystem();
  // The empty base is created under the fixture's clock, 1996-01-10 09:30:00, which is 821266200
  // in seconds since 1970. The run a week later must leave that creation stamp as it is.
  msgbase::testing::CreateJam("netmail/net");
  const testkit::RunResult run = testkit::RunTalverin({}, "1996-01-17 08:00:00");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string log = ReadFile("TALVERIN.LOG");
  EXPECT_EQ(LoggedNumbers(log), (std::vector<std::string>{"1", "2", "3"})) << log;

  const PeerReading peer = ReadWithPeer("netmail/net");
  EXPECT_TRUE(MatchesGolden(kGolden + "sample_peer.txt", peer.output));
  ASSERT_EQ(peer.messages.size(), 3u) << peer.output;
  // The signature is "JAM" and a zero byte in hex. Both counters start from the empty base and go
  // up by one for each of the three posts.
  EXPECT_EQ(peer.base, "base signature=4a414d00 created=821266200 modcounter=3 active=3 "
                       "passwordcrc=4294967295 basemsgnum=1");
  // The first subject begins with a blank, which must come through the base and the reader
  // unchanged.
  const char* subjects[] = {" Sorvantis Log Summary Report", "Log Summary Report - Detailed",
                            "Files Request Report"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& f = peer.messages[i].field;
    EXPECT_EQ(f.at("number"), std::to_string(i + 1));
    EXPECT_EQ(f.at("from"), "Joe Sysop");
    EXPECT_EQ(f.at("to"), "Joe Sysop");
    EXPECT_EQ(f.at("subject"), subjects[i]);
    EXPECT_EQ(f.at("origAddr"), "1:234/5");
    EXPECT_EQ(f.at("toAddr"), "1:234/5");
    EXPECT_EQ(f.at("written"), "1996-01-17 08:00:00");
    EXPECT_EQ(f.at("attribute"), "0x02000025");
    // The CRC is checked from two sides: tocrc is what the program stored in the index, readercrc
    // is what the package computes from the To name it read. The offset between them differs from
    // message to message, hence the tests of the start and the end only.
    const std::string crc = std::to_string(msgbase::NameCrc("Joe Sysop"));
    EXPECT_TRUE(f.at("index").starts_with("tocrc=" + crc)) << f.at("index");
    EXPECT_TRUE(f.at("index").ends_with("readercrc=" + crc)) << f.at("index");
  }
  const std::string origin = "The Sample Board (1:234/5)";
  EXPECT_EQ(peer.messages[0].raw, PostedBody("daily.rpt", origin));
  EXPECT_EQ(peer.messages[1].raw, PostedBody("daily.dtl", origin));
  // The same golden file serves the *.MSG run in reports_test.cpp, so the request report must have
  // the same text in both kinds of message base.
  EXPECT_TRUE(MatchesGolden("tests/e2e/golden/reports/sample_request.body", peer.messages[2].raw));
}

// Cost sharing posts a statement to each node and the cost-share summary
// to the sysop: both read back by the reader, addressed as they should be.
TEST_F(JamPeer, CostShareStatementsAndSummary) {
  fsys::create_directory("netmail");
  msgbase::testing::CreateJam("netmail/net");
  WriteFile("TALVERIN.CFG", CrLf({"NAME The Sysop", "BBS Test BBS", "NODEADDR 1:234/5", "MSGDIR Jnetmail/net",
                                  "LOG mailer.log", "REPORTNAME summary.rpt", "COSTFILE costs.tbl",
                                  "HUBLIST hubs.lst", "NODELIST nodes.lst", "ADDCOST FLAT 25"}));
  WriteFile("costs.tbl", CrLf({"DIAL PREFIX 713", "LOCAL COST 10", "1-800 25"}));
  WriteFile("hubs.lst", CrLf({"1:234/1 Hal Hubbard"}));
  WriteFile("nodes.lst", CrLf({"HUB 1:234/1", "1:234/10 Ann Smith"}));
  WriteFile("CostRpt.TPL", CrLf({"Dear @NAME@,", "Your share is @COST@ for @MSGS@ of mail."}));
  // An incoming session in which 1:234/10 gets 30720 bytes of mail, and an outgoing call to the
  // hub. All of it lies between the times of the RESET and of the ordinary run below.
  WriteFile("mailer.log", CrLf({"----------  Thu 05 Jan 95", "+ 09:30:00  BinkleyTerm begin",
                                "+ 10:00:00  CONNECT 9600",
                                "+ 10:00:05  Ann's Point, 1:234/10", "  10:00:20  Sent C:\\OUT\\0000FFFF.MO0",
                                "  10:00:30  Eff (30720 bytes) 97%, 900 Cps", "+ 10:01:00  transfer completed",
                                "+ 11:03:27  Calling Hub Board, 1:234/1, 1-800-555-1234",
                                "+ 11:03:40  CONNECT 14400/ARQ", "+ 11:03:45  Hub Board, 1:234/1",
                                "+ 11:09:28  Mail transfer completed", "+ 12:10:00  End"}));
  for (const auto& [args, when] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"RESET"}, "1995-01-05 09:00:00"}, {{}, "1995-01-05 13:00:00"}, {{"REPORT", "ALL"}, "1995-01-31 12:00:00"}}) {
    // The three commands build on each other's files in the same directory, so a failure ends the
    // test at once instead of letting the later checks fail for a reason that is hard to see.
    const testkit::RunResult run = testkit::RunTalverin(args, when);
    ASSERT_EQ(run.exitCode, 0) << run.output;
  }
  const PeerReading peer = ReadWithPeer("netmail/net");
  ASSERT_EQ(peer.messages.size(), 3u) << peer.output;
  // The run log grows over the three commands, so one reading of it shows the numbers of all the
  // posts.
  EXPECT_EQ(LoggedNumbers(ReadFile("TALVERIN.LOG")), (std::vector<std::string>{"1", "2", "3"}));
  // Position 0 was posted before the cost-share messages and is not examined here. The statement's
  // time below is that of the REPORT command.
  const auto& statement = peer.messages[1].field;
  EXPECT_EQ(statement.at("to"), "Ann Smith");
  EXPECT_EQ(statement.at("toAddr"), "1:234/10");
  EXPECT_EQ(statement.at("from"), "The Sysop");
  EXPECT_EQ(statement.at("origAddr"), "1:234/5");
  EXPECT_EQ(statement.at("subject"), "CostShare Statment for 1:234/10");
  EXPECT_EQ(statement.at("written"), "1995-01-31 12:00:00");
  EXPECT_EQ(statement.at("attribute"), "0x02000025");
  // Each value is put in with a blank on either side, so "Dear @NAME@," becomes "Dear  Ann Smith
  // ,": one blank from the template, one from the value. The 30720 bytes of the log appear as 30
  // k.
  EXPECT_EQ(peer.messages[1].raw,
            "Dear  Ann Smith ,\rYour share is  $2.00  for  30 k  of mail.\r \r"
            "--- Sorvantis Cost Summary Report v1.0\r * Origin: Test BBS (1:234/5)\r\r");
  const auto& summary = peer.messages[2].field;
  EXPECT_EQ(summary.at("to"), "The Sysop");
  EXPECT_EQ(summary.at("toAddr"), "1:234/5");
  EXPECT_EQ(summary.at("subject"), "CostShare Summary Report");
  EXPECT_EQ(peer.messages[2].raw, PostedBody("Cost.RPT", "Test BBS (1:234/5)"));
}

// A base another tosser has filled: 300 messages whose numbers start at
// 1000, a reserved word of its own in the base header.
JamFiles FilledBase() {
  using namespace msgbase::jam;
  BaseHeader base;
  base.dateCreated = 800000000;
  base.modCounter = 4711;
  base.activeMessages = 300;
  // With 300 messages from 1000 on, the last is 1299 and the next post must get 1300.
  base.baseMessageNumber = 1000;
  Bytes jhr = Encode(base);
  // The byte lies within the 1024 bytes of the JAM base header, before the first message header.
  // The test looks for it again after the run, to show that a rewrite of the base header keeps
  // what it does not use.
  jhr[600] = 0x5A;
  JamFiles f;
  for (std::uint32_t i = 0; i < 300; ++i) {
    // Only seven names for 300 messages, so the same name CRC occurs many times in the index.
    const std::string to = "Reader " + std::to_string(i % 7);
    const std::string text = "Echo message " + std::to_string(i) + "\r--- tosser\r";
    MessageHeader h;
    h.dateWritten = 800000000 + i * 60;
    h.dateProcessed = h.dateWritten + 30;
    h.messageNumber = 1000 + i;
    h.attribute = kTypeEcho;
    // Taken before the text is appended, so it is where this text will start. "Echo message 0"
    // with its tosser line is 26 bytes long, so message 0 starts at 0 and message 1 at 26.
    h.textOffset = static_cast<std::uint32_t>(f.jdt.size());
    h.textLength = static_cast<std::uint32_t>(text.size());
    h.subfields = {{kSenderName, 0, "Far Away"}, {kReceiverName, 0, to}, {kSubject, 0, "Topic"},
                   {kMsgId, 0, "2:5020/1 " + std::to_string(1000 + i)}, {kOrigAddress, 0, "2:5020/1"}};
    // Depends on the order of the list above: position 3 is the message id. A subfield put in
    // before it would make this the CRC of something else.
    h.msgIdCrc = msgbase::NameCrc(h.subfields[3].data);
    // The length of jhr at this moment is where the header will begin, so the index record has to
    // be made before the header is inserted.
    f.jdx += std::string(as_view(Encode(IndexRecord{msgbase::NameCrc(to), static_cast<std::uint32_t>(jhr.size())})));
    Bytes hb = Encode(h);
    jhr.insert(jhr.end(), hb.begin(), hb.end());
    f.jdt += text;
  }
  f.jhr = std::string(as_view(jhr));
  return f;
}

TEST_F(JamPeer, PostsIntoABaseThatAlreadyHoldsMessages) {
  SampleSystem();
  msgbase::testing::WriteJam("netmail/net", FilledBase());
  // Shows that the built base is readable before the program touches it, and gives the text with
  // which the later reading is compared.
  const PeerReading before = ReadWithPeer("netmail/net");
  ASSERT_EQ(before.messages.size(), 300u) << before.output;

  const testkit::RunResult run = testkit::RunTalverin({}, "1996-01-17 08:00:00");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(LoggedNumbers(ReadFile("TALVERIN.LOG")), (std::vector<std::string>{"1300", "1301", "1302"}));

  const PeerReading after = ReadWithPeer("netmail/net");
  ASSERT_EQ(after.messages.size(), 303u) << after.output;
  // 4711 + 3 posts gives 4714 and 300 + 3 gives 303. The creation stamp and the base number stay
  // those of the filled base.
  EXPECT_EQ(after.base, "base signature=4a414d00 created=800000000 modcounter=4714 active=303 "
                        "passwordcrc=4294967295 basemsgnum=1000");
  // The old messages read exactly as before.
  const std::string old = before.output.substr(before.output.find("message 1\n"));
  // The comparison begins at the first message because the lines before it hold the counters,
  // which have changed. The newline in the search text keeps it from matching "message 10". As the
  // account includes the offsets of headers and texts, it also shows that nothing old was moved.
  EXPECT_TRUE(after.output.substr(after.output.find("message 1\n")).starts_with(old));
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& f = after.messages[300 + i].field;
    EXPECT_EQ(f.at("number"), std::to_string(1300 + i));
    EXPECT_EQ(f.at("from"), "Joe Sysop");
    EXPECT_EQ(f.at("attribute"), "0x02000025");
  }
  EXPECT_EQ(after.messages[300].raw, PostedBody("daily.rpt", "The Sample Board (1:234/5)"));
  EXPECT_EQ(ReadFile("netmail/net.jhr")[600], 0x5A);
}

// Eight programs are started together, round after round, each in its own
// directory, all posting their summary into one base.
TEST_F(JamPeer, EightProgramsPostingAtOnce) {
  constexpr int kPrograms = 8;
  constexpr int kRounds = 6;
  fsys::create_directory("shared");
  msgbase::testing::CreateJam("shared/net");
  for (int p = 0; p < kPrograms; ++p) {
    const std::string d = "node" + std::to_string(p);
    fsys::create_directory(d);
    // The log stays the same through all rounds; only the configuration is rewritten, to give each
    // round its own BBS name.
    WriteFile(d + "/mailer.log", CrLf({"----------  Mon 15 Aug 94", "+ 14:00:01  BinkleyTerm begin",
                                       "+ 15:00:00  BinkleyTerm end"}));
  }
  // origin text -> (program, round)
  std::map<std::string, std::pair<int, int>> origins;
  for (int round = 0; round < kRounds; ++round) {
    // Has to go before the shells are started: with the file of the last round still there, each
    // program would run as soon as its shell came up, and they would hardly overlap. In the first
    // round there is nothing to remove, which is no error.
    fsys::remove("go");
    std::vector<FILE*> running;
    for (int p = 0; p < kPrograms; ++p) {
      const std::string d = "node" + std::to_string(p);
      const std::string bbs = "Board " + std::to_string(p) + "-" + std::to_string(round);
      // The BBS name ends up in the origin line, so it marks each message with its sender: "Board
      // 3-2 (1:234/5)" is program 3 in round 2.
      origins[bbs + " (1:234/5)"] = {p, round};
      WriteFile(d + "/TALVERIN.CFG", CrLf({"NAME Joe Sysop", "BBS " + bbs, "NODEADDR 1:234/5",
                                           "MSGDIR J../shared/net", "LOG mailer.log"}));
      // The shell waits for the file go and then becomes the program through exec, so pclose gets
      // the program's own exit status. Its output goes to a file, which leaves the pipe empty;
      // nobody reads from it. The area path in the configuration is relative to the node directory
      // entered here.
      const std::string cmd = "cd " + d + " && while [ ! -e ../go ]; do sleep 0.01; done; exec '" +
                              std::string(TALVERIN_BINARY) + "' > out.txt 2>&1";
      running.push_back(popen(cmd.c_str(), "r"));
      ASSERT_NE(running.back(), nullptr);
    }
    WriteFile("go", "");
    // Waits for all eight, so no program of this round is still at work when the next one removes
    // go and rewrites the configurations.
    for (FILE* f : running) EXPECT_EQ(pclose(f), 0);
  }

  const int total = kPrograms * kRounds;
  const JamFiles files = ReadJam("shared/net");
  const auto base = msgbase::testing::BaseOf(files);
  // Two programs that both read the old counters and wrote them back would leave a sum below 48,
  // even if all the messages were there.
  EXPECT_EQ(base.activeMessages, static_cast<std::uint32_t>(total));
  EXPECT_EQ(base.modCounter, static_cast<std::uint32_t>(total));
  const auto messages = DecodeJam(files);
  ASSERT_EQ(messages.size(), static_cast<std::size_t>(total));
  // number -> (program, round) of the origin line it carries
  std::map<std::string, std::pair<int, int>> posted;
  for (int i = 0; i < total; ++i) {
    const auto& m = messages[static_cast<std::size_t>(i)];
    EXPECT_EQ(m.header.messageNumber, static_cast<std::uint32_t>(i + 1));
    const std::size_t at = m.text.find(" * Origin: ");
    ASSERT_NE(at, std::string::npos);
    // The mark " * Origin: " is 11 characters long, so the name starts at at + 11 and runs up to
    // the next CR.
    const std::string origin = m.text.substr(at + 11, m.text.find('\r', at) - at - 11);
    // Checked before the lookup below, because operator[] would add an unknown origin as program
    // 0, round 0.
    ASSERT_EQ(origins.count(origin), 1u) << origin;
    // The key is the number as text, the form in which LoggedNumbers returns it for the lookup
    // further down.
    EXPECT_TRUE(posted.emplace(std::to_string(i + 1), origins[origin]).second);
  }
  std::set<std::pair<int, int>> seen;
  for (const auto& [number, who] : posted) EXPECT_TRUE(seen.insert(who).second) << "twice: " << number;
  // There are 48 messages and just 48 possible pairs, so with no pair seen twice a full set means
  // that none is lost.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(total));
  // Each program's run log names the numbers its messages got.
  for (int p = 0; p < kPrograms; ++p) {
    // Each program appends to the log in its own directory, one post per round, so the position in
    // this list is the round.
    const std::vector<std::string> numbers = LoggedNumbers(ReadFile("node" + std::to_string(p) + "/TALVERIN.LOG"));
    ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kRounds));
    for (int round = 0; round < kRounds; ++round) {
      EXPECT_EQ(posted[numbers[static_cast<std::size_t>(round)]], std::make_pair(p, round));
    }
  }
  // The checks so far used the project's own decoder; the package now has to find the same count
  // and numbers.
  const PeerReading peer = ReadWithPeer("shared/net");
  ASSERT_EQ(peer.messages.size(), static_cast<std::size_t>(total)) << peer.output;
  for (int i = 0; i < total; ++i) {
    EXPECT_EQ(peer.messages[static_cast<std::size_t>(i)].field.at("number"), std::to_string(i + 1));
  }
  std::cout << kRounds << " rounds of " << kPrograms << " programs: " << total
            << " messages, numbers 1.." << total << ", each once\n";
}

}  // namespace
}  // namespace talverin
