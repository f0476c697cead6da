// Two real binkd nodes on the loopback interface exchange mail and files;
// talverin's reports of one node's log must agree with binkdlogstat's table
// of the same log: sessions in and out, OK and failed, files and kilobytes
// sent and received per node. A refused connection is no binkp session for
// binkdlogstat, and a failed call for talverin: it is counted apart.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/testkit.hpp"

namespace talverin {
namespace {

namespace fsys = std::filesystem;
using testkit::CrLf;
using testkit::ReadFile;
using testkit::WriteFile;

constexpr const char* kBinkd = "/usr/sbin/binkd";
constexpr const char* kLogStat = "/usr/sbin/binkdlogstat";

// A port on the loopback interface that nothing listens on right now.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& output) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  std::FILE* out = std::fopen(output.c_str(), "a");
  if (out) {
    dup2(fileno(out), 1);
    dup2(fileno(out), 2);
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

// Waits for the process at most `seconds`, then kills it. True when it ended
// by itself with exit code 0.
bool Reap(pid_t pid, double seconds, int sig = 0) {
  if (sig != 0) kill(-pid, sig);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(-pid, SIGKILL);
  waitpid(pid, &status, 0);
  return false;
}

// The two server processes, stopped on every way out of the test.
struct Servers {
  std::vector<pid_t> pids;
  ~Servers() { Stop(); }
  void Stop() {
    for (pid_t p : pids) Reap(p, 5, SIGTERM);
    pids.clear();
  }
};

struct Node {
  std::string name, address, dir;
  int port;
};

void WriteConfig(const Node& self, const std::vector<Node>& others) {
  std::vector<std::string> lines = {
      "log " + self.dir + "/binkd.log", "loglevel 4", "conlog 0",
      "domain fidonet " + self.dir + "/outb 2", "address " + self.address + "@fidonet",
      "sysname \"" + self.name + "\"", "location \"Loopback\"", "sysop \"Sysop\"",
      "nodeinfo 115200,TCP,BINKP", "iport " + std::to_string(self.port),
      "pid-file " + self.dir + "/binkd.pid", "inbound " + self.dir + "/inb",
      "inbound-nonsecure " + self.dir + "/inb", "temp-inbound " + self.dir + "/tmp"};
  for (const Node& o : others) {
    lines.push_back("node " + o.address + "@fidonet 127.0.0.1:" + std::to_string(o.port) + " secret");
  }
  WriteFile(self.dir + "/binkd.cfg", CrLf(lines));
}

// Netmail and a file waiting in `from`'s outbound for node 2:5020/<to>.
void Queue(const Node& from, int to, int packet, int file) {
  char base[16];
  std::snprintf(base, sizeof base, "139c%04x", to);
  WriteFile(from.dir + "/outb/" + base + ".out", std::string(static_cast<std::size_t>(packet), 'p'));
  const std::string attached = from.dir + "/file" + std::to_string(file) + ".zip";
  WriteFile(attached, std::string(static_cast<std::size_t>(file), 'z'));
  WriteFile(from.dir + "/outb/" + base + ".flo", "^" + attached + "\n");
}

bool LogShows(const Node& n, const std::string& what, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadFile(n.dir + "/binkd.log").find(what) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

struct Row {
  long inOk = 0, inFail = 0, outOk = 0, outFail = 0, kbSent = 0, kbRecv = 0, filesSent = 0,
       filesRecv = 0;
};

std::map<std::string, Row> LogStatTable(const std::string& log) {
  std::map<std::string, Row> rows;
  std::FILE* p = popen((std::string(kLogStat) + " < " + log).c_str(), "r");
  if (!p) return rows;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) {
    std::istringstream in(buf);
    std::string addr;
    Row r;
    if (!(in >> addr) || addr.find(':') == std::string::npos) continue;
    in >> r.inOk >> r.inFail >> r.outOk >> r.outFail >> r.kbSent >> r.kbRecv >> r.filesSent >> r.filesRecv;
    rows[addr] = r;
  }
  pclose(p);
  return rows;
}

// The lines of a section of a report, from its title to the next frame line.
std::vector<std::string> Section(const std::string& report, const std::string& title) {
  std::vector<std::string> lines;
  std::size_t at = report.find(title);
  if (at == std::string::npos) return lines;
  at = report.find('\n', at) + 1;
  while (at < report.size()) {
    std::size_t end = report.find('\n', at);
    std::string line = report.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A section ends at a blank line (inside the frame) or a frame line.
    if (line.find_first_not_of(" \xb3") == std::string::npos || line.find("\xcd\xcd") != std::string::npos) break;
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

struct Traffic {
  long files = 0, bytes = 0;
};

// Per node, the transfers of the detailed report's section.
std::map<std::string, Traffic> Transfers(const std::string& detailed, const std::string& title) {
  std::map<std::string, Traffic> out;
  for (const std::string& line : Section(detailed, title)) {
    std::istringstream in(line);
    std::string node, name;
    long size = 0;
    in >> node >> name >> size;
    out[node].files++;
    out[node].bytes += size;
  }
  return out;
}

long CallCount(const std::string& report, const std::string& label) {
  const std::size_t at = report.find(label);
  if (at == std::string::npos) return -1;
  return std::stol(report.substr(at + 27, 6));
}

struct Calls {
  long inOk = 0, inFail = 0, outOk = 0, outFail = 0;
};

std::string Now() {
  char text[32];
  std::time_t t = std::time(nullptr) + 60;
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
  return text;
}

// Calls that never connected: binkdlogstat counts no session for them.
long RefusedCalls(const std::string& log) {
  std::map<std::string, bool> connected;  // by pid
  std::istringstream in(ReadFile(log));
  for (std::string line; std::getline(in, line);) {
    const std::size_t open = line.find(" ["), close = line.find("] ");
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string pid = line.substr(open + 2, close - open - 2);
    const std::string text = line.substr(close + 2);
    if (text.rfind("call to ", 0) == 0) connected[pid] = false;
    if (text.rfind("connected", 0) == 0 && connected.count(pid)) connected[pid] = true;
  }
  long refused = 0;
  for (const auto& [pid, yes] : connected) refused += yes ? 0 : 1;
  return refused;
}

// Runs talverin over the log and checks it against binkdlogstat's table of
// `statLog` (the part of the log that the run should report).
void ExpectAgreement(const std::string& statLog) {
  const long refused = RefusedCalls(statLog);
  testkit::RunResult r = testkit::RunTalverin({}, Now());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string report = ReadFile("summary.rpt");
  const std::string detailed = ReadFile("summary.dtl");
  const auto table = LogStatTable(statLog);
  ASSERT_FALSE(table.empty()) << "binkdlogstat printed no table";

  Calls stat;
  const auto sent = Transfers(detailed, "Files and Mail Sent");
  const auto rcvd = Transfers(detailed, "Files and Mail Received");
  for (const auto& [node, row] : table) {
    SCOPED_TRACE(node);
    stat.inOk += row.inOk;
    stat.inFail += row.inFail;
    stat.outOk += row.outOk;
    stat.outFail += row.outFail;
    const Traffic s = sent.count(node) ? sent.at(node) : Traffic{};
    const Traffic v = rcvd.count(node) ? rcvd.at(node) : Traffic{};
    EXPECT_EQ(s.files, row.filesSent);
    EXPECT_EQ(v.files, row.filesRecv);
    // binkdlogstat cuts the kilobytes of a node's bytes (bytes / 1024,
    // truncated); talverin rounds from 512 bytes up, each node's mail sum
    // and each file on its own, at least 1.
    EXPECT_EQ(s.bytes / 1024, row.kbSent);
    EXPECT_EQ(v.bytes / 1024, row.kbRecv);
    long kb = 0, rounded = 0;
    for (const std::string section : {"Mail Sent", "Files Sent"}) {
      for (const std::string& line : Section(report, section)) {
        std::string words = line;
        for (char& c : words) c = c == '\xb3' ? ' ' : c;
        std::istringstream in(words);
        std::string n, word;
        in >> n;
        if (n != node) continue;
        if (section == std::string("Files Sent")) in >> word;
        long k = 0;
        in >> k;
        kb += k;
        ++rounded;
      }
    }
    EXPECT_LE(std::labs(kb - row.kbSent), rounded + 1) << report;
  }
  EXPECT_EQ(CallCount(report, "Incoming Mail Calls"), stat.inOk) << report;
  EXPECT_EQ(CallCount(report, "Failed Incoming Calls"), stat.inFail) << report;
  EXPECT_EQ(CallCount(report, "Out Going Mail Calls"), stat.outOk) << report;
  EXPECT_EQ(CallCount(report, "Failed Calls."), stat.outFail + refused) << report << ReadFile(statLog);
}

TEST(BinkdPeers, TalverinAgreesWithBinkdlogstat) {
  if (access(kBinkd, X_OK) != 0 || access(kLogStat, X_OK) != 0) {
    GTEST_SKIP() << "Debian's binkd is not installed (scripts/test.sh installs it)";
  }
  testkit::TempDir dir;
  const int portA = FreePort(), portB = FreePort(), portRefused = FreePort();
  if (portA < 0 || portB < 0 || portRefused < 0) GTEST_SKIP() << "no loopback port to listen on";
  const std::string root = dir.path();
  Node a{"Node A", "2:5020/1", root + "/a", portA};
  Node b{"Node B", "2:5020/2", root + "/b", portB};
  Node gone{"Node C", "2:5020/3", root + "/c", portRefused};
  for (const Node* n : {&a, &b}) {
    for (const char* sub : {"/inb", "/outb", "/tmp"}) fsys::create_directories(n->dir + sub);
  }
  WriteConfig(a, {b, gone});
  WriteConfig(b, {a});

  Servers servers;
  servers.pids.push_back(Spawn({kBinkd, "-s", a.dir + "/binkd.cfg"}, root + "/a.out"));
  servers.pids.push_back(Spawn({kBinkd, "-s", b.dir + "/binkd.cfg"}, root + "/b.out"));
  if (!LogShows(a, "servmgr listen", 10) || !LogShows(b, "servmgr listen", 10)) {
    GTEST_SKIP() << "binkd cannot listen on the loopback interface here:\n"
                 << ReadFile(root + "/a.out") << ReadFile(root + "/b.out");
  }
  auto poll = [&](const Node& from, const Node& to) {
    EXPECT_TRUE(Reap(Spawn({kBinkd, "-p", "-P", to.address, from.dir + "/binkd.cfg"}, root + "/poll.out"), 30))
        << ReadFile(root + "/poll.out");
  };
  // B has mail and a file for A; A polls B, then B polls A with mail of its
  // own; a call to a node that refuses the connection.
  Queue(b, 1, 5000, 70000);
  Queue(a, 2, 2500, 1500);
  poll(a, b);
  Queue(b, 1, 3100, 600);
  poll(b, a);
  poll(a, gone);
  servers.Stop();

  WriteFile("TALVERIN.CFG", CrLf({"NAME The Sysop", "BBS Node A", "NODEADDR 2:5020/1", "MSGDIR Fnetmail",
                                  "LOG " + a.dir + "/binkd.log", "REPORTNAME summary.rpt", "DETAILED Y"}));
  fsys::create_directory("netmail");
  const std::string log = a.dir + "/binkd.log";
  ASSERT_NO_FATAL_FAILURE(ExpectAgreement(log));
  const std::string firstPart = ReadFile(log);

  // More sessions, logged after the first run: only they are reported.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  servers.pids.push_back(Spawn({kBinkd, "-s", b.dir + "/binkd.cfg"}, root + "/b.out"));
  ASSERT_TRUE(LogShows(b, "servmgr listen", 10));
  Queue(b, 1, 9000, 20000);
  poll(a, b);
  servers.Stop();
  const std::string grown = ReadFile(log);
  ASSERT_GT(grown.size(), firstPart.size());
  WriteFile("new-part.log", grown.substr(firstPart.size()));
  ASSERT_NO_FATAL_FAILURE(ExpectAgreement("new-part.log"));
}

}  // namespace
}  // namespace talverin
