// A real FidoNet tosser must accept the netmail we post: a report is posted
// into a *.MSG netmail directory, Debian's crashmail scans that directory
// and exports the message into a type-2 packet for the destination, and
// the packet is taken apart here by the published FTS-0001 layout.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "common/clock.hpp"
#include "common/run_config.hpp"
#include "common/run_log.hpp"
#include "common/screen.hpp"
#include "msgbase/poster.hpp"
#include "support/testkit.hpp"

namespace talverin {
namespace {

namespace fsys = std::filesystem;
using testkit::ReadFile;
using testkit::WriteFile;

constexpr const char* kCrashmail = "/usr/bin/crashmail";

// One packed message of a type-2 packet.
struct PackedMessage {
  std::uint16_t origNode = 0, destNode = 0, origNet = 0, destNet = 0, attribute = 0, cost = 0;
  std::string dateTime, to, from, subject, text;
};

struct Packet {
  std::uint16_t origNode = 0, destNode = 0, origNet = 0, destNet = 0, version = 0;
  std::uint16_t origZone = 0, destZone = 0;
  std::vector<PackedMessage> messages;
  std::string error;  // why the packet could not be read, or empty
};

// Reads a NUL-terminated field of at most `room` bytes at `at`.
bool Field(const std::string& b, std::size_t& at, std::size_t room, std::string& out) {
  std::size_t nul = b.find('\0', at);
  if (nul == std::string::npos || nul - at >= room) return false;
  out = b.substr(at, nul - at);
  at = nul + 1;
  return true;
}

// The 58-byte packet header (FTS-0001): origNode 0, destNode 2, year 4,
// month 6, day 8, hour 10, minute 12, second 14, baud 16, version 18 (2),
// origNet 20, destNet 22, product 24, serial 25, password 26 (8),
// origZone 34, destZone 36, fill 38 (20); then packed messages, each: type
// 0 (2), origNode 2, destNode 4, origNet 6, destNet 8, attribute 10, cost
// 12, dateTime 14 (20 bytes, NUL-terminated), then toUserName (max 36),
// fromUserName (max 36), subject (max 72) and text, all NUL-terminated;
// two zero bytes end the packet.
Packet ParsePacket(const std::string& b) {
  Packet p;
  if (b.size() < 60) {
    p.error = "shorter than a header";
    return p;
  }
  p.origNode = get_u16le(b, 0);
  p.destNode = get_u16le(b, 2);
  p.version = get_u16le(b, 18);
  p.origNet = get_u16le(b, 20);
  p.destNet = get_u16le(b, 22);
  p.origZone = get_u16le(b, 34);
  p.destZone = get_u16le(b, 36);
  std::size_t at = 58;
  while (at + 2 <= b.size()) {
    std::uint16_t type = get_u16le(b, at);
    if (type == 0) return p;
    if (type != 2 || at + 34 > b.size()) {
      p.error = "bad message type at " + std::to_string(at);
      return p;
    }
    PackedMessage m;
    m.origNode = get_u16le(b, at + 2);
    m.destNode = get_u16le(b, at + 4);
    m.origNet = get_u16le(b, at + 6);
    m.destNet = get_u16le(b, at + 8);
    m.attribute = get_u16le(b, at + 10);
    m.cost = get_u16le(b, at + 12);
    m.dateTime = get_cstr(b, at + 14, 20);
    at += 34;
    if (!Field(b, at, 36, m.to) || !Field(b, at, 36, m.from) || !Field(b, at, 72, m.subject) ||
        !Field(b, at, b.size(), m.text)) {
      p.error = "bad message fields";
      return p;
    }
    p.messages.push_back(m);
  }
  p.error = "no end of packet";
  return p;
}

std::vector<std::string> FilesUnder(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = fsys::recursive_directory_iterator(dir, ec); it != fsys::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class CrashmailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fsys::exists(kCrashmail)) GTEST_SKIP() << "crashmail is not installed";
    for (const char* d : {"netmail", "inbound", "outbound", "temp", "createpkt", "packets"}) {
      fsys::create_directory(d);
    }
    config.name = "Sysop Name";
    config.bbs = "Talverin Test BBS";
    config.nodeAddr = "2:250/0";
    config.msgDir = "Fnetmail";
    OpenRunLog();
  }
  void TearDown() override { CloseRunLog(); }

  // crashmail is the system 2:250/99 here: a tosser writes no packet for
  // netmail that is addressed to itself.
  void WritePrefs() {
    const std::string here = dir.path() + "/";
    std::ofstream prefs("crashmail.prefs");
    prefs << "SYSOP \"Tosser Sysop\"\n"
          << "LOGFILE \"" << here << "crashmail.log\"\n"
          << "LOGLEVEL 6\n"
          << "DUPEFILE \"" << here << "dupes\" 200\n"
          << "DUPEMODE IGNORE\n"
          << "INBOUND \"" << here << "inbound\"\n"
          << "OUTBOUND \"" << here << "outbound\"\n"
          << "TEMPDIR \"" << here << "temp\"\n"
          << "CREATEPKTDIR \"" << here << "createpkt\"\n"
          << "PACKETDIR \"" << here << "packets\"\n"
          << "STATSFILE \"" << here << "crashmail.stats\"\n"
          << "AKA 2:250/99.0\n"
          << "DOMAIN \"fidonet\"\n"
          << "NODE 2:250/12.0 \"\" \"\"\n"
          << "ROUTE \"2:250/12.0\" \"2:250/12.0\" 2:250/99.0\n"
          << "NETMAIL \"NETMAIL\" 2:250/99.0 MSG \"" << here << "netmail\"\n";
  }

  std::string RunCrashmail(const std::string& args) {
    std::string cmd = std::string(kCrashmail) + " SETTINGS '" + dir.path() +
                      "/crashmail.prefs' " + args + " > crashmail.out 2>&1";
    int status = std::system(cmd.c_str());
    std::string out = ReadFile("crashmail.out");
    EXPECT_EQ(status, 0) << out;
    return out;
  }

  testkit::TempDir dir;
  FixedClock clock{MakeTime(2024, 3, 14, 10, 21, 34)};
  ScopedClock useClock{clock};
  MemoryScreen screen;
  ScopedScreen useScreen{screen};
  RunConfig config;
};

TEST_F(CrashmailTest, ExportsOurNetmailIntoAPacketForTheDestination) {
  WriteFile("Summary.RPT", testkit::CrLf({"           Mail Summary for 2:250/0", "",
                                          "Node        Sent KB   Rcvd KB", "2:250/12         12         3"}));
  msgbase::PostReport(config, "2:250/12", "Remote Sysop", "Summary.RPT", "Summary.RPT");
  ASSERT_TRUE(fsys::exists("netmail/2.msg"));
  WritePrefs();
  std::string out = RunCrashmail("SCAN");
  std::string log = ReadFile("crashmail.log");

  std::vector<std::string> packets;
  for (const auto& f : FilesUnder("outbound")) {
    std::string bytes = ReadFile(f);
    if (bytes.size() >= 60 && get_u16le(bytes, 18) == 2) packets.push_back(f);
  }
  for (const auto& f : FilesUnder("packets")) packets.push_back(f);
  ASSERT_EQ(packets.size(), 1u) << "crashmail output:\n" << out << "\nlog:\n" << log;
  std::cout << "crashmail log:\n" << log;
  std::cout << "crashmail exported " << packets[0] << " (" << fsys::file_size(packets[0])
            << " bytes)\n";

  Packet p = ParsePacket(ReadFile(packets[0]));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.version, 2);
  EXPECT_EQ(p.destNet, 250);
  EXPECT_EQ(p.destNode, 12);
  EXPECT_EQ(p.origNet, 250);
  EXPECT_EQ(p.origNode, 99);
  ASSERT_EQ(p.messages.size(), 1u);
  const PackedMessage& m = p.messages[0];
  std::cout << "  from \"" << m.from << "\" " << m.origNet << "/" << m.origNode << " to \"" << m.to
            << "\" " << m.destNet << "/" << m.destNode << ", subject \"" << m.subject
            << "\", date \"" << m.dateTime << "\", attribute 0x" << std::hex << m.attribute
            << std::dec << "\n  text:\n";
  std::string shown = m.text;
  for (char& c : shown) {
    if (c == '\r') c = '\n';
    if (c == '\x01') c = '@';
  }
  std::cout << shown << "\n";

  EXPECT_EQ(m.from, "Sysop Name");
  EXPECT_EQ(m.to, "Remote Sysop");
  EXPECT_EQ(m.subject, "Summary.RPT");
  EXPECT_EQ(m.origNet, 250);
  EXPECT_EQ(m.origNode, 0);
  EXPECT_EQ(m.destNet, 250);
  EXPECT_EQ(m.destNode, 12);
  EXPECT_EQ(m.dateTime, "14 Mar 24  10:21:34");
  EXPECT_NE(m.attribute & 0x0001, 0) << "private";
  EXPECT_NE(m.text.find("\x01INTL 2:250/12 2:250/0\r"), std::string::npos);
  const std::string body =
      "           Mail Summary for 2:250/0\r\rNode        Sent KB   Rcvd KB\r"
      "2:250/12         12         3\r \r--- Sorvantis Cost Summary Report v1.0\r"
      " * Origin: Talverin Test BBS (2:250/0)\r";
  EXPECT_NE(m.text.find(body), std::string::npos) << m.text;

  // The tosser marked our message as sent and left it in place.
  std::string msg = ReadFile("netmail/2.msg");
  ASSERT_GE(msg.size(), 190u);
  EXPECT_NE(get_u16le(msg, 186) & 0x0008, 0) << "sent flag";
}

}  // namespace
}  // namespace talverin
