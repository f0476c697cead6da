/*
 * Writes a made-up binkd log in which several sessions run at once. SessionLines draws a whole
 * session in advance as a queue of marked lines; GenerateBinkdLog keeps up to eight such queues
 * and writes the front line of a randomly picked one at each turn, so sessions interleave while
 * each keeps its own order. One shared clock stamps a line when it is written, not when its
 * session is drawn. The choices come from one seeded generator, so adding or moving a draw changes
 * everything after it.
 */
#include "binkd_log_generator.hpp"

#include <cstdio>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace talverin::bench {

namespace {

const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// There is no year here: February has 28 days, and December is followed by January. The month
// counts from 0, as an index into the tables, and the day from 1.
struct Clock {
  int month = 0, day = 1;
  long second = 0;  // of the day
  void Advance(long s) {
    second += s;
    // For example, 31 Jan at second 86399 advanced by 2 gives 86401, which becomes second 1 of 1
    // Feb.
    while (second >= 86400) {
      second -= 86400;
      if (++day > kDays[month]) {
        day = 1;
        month = (month + 1) % 12;
      }
    }
  }
  std::string Prefix(char marker, unsigned pid) const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%c %02d %s %02ld:%02ld:%02ld [%u] ", marker, day, kMonths[month],
                  second / 3600, second / 60 % 60, second % 60, pid);
    return buf;
  }
};

// One session's lines, from its first to its last.
std::deque<std::pair<char, std::string>> SessionLines(std::mt19937& rng, unsigned pid, std::uint64_t& transfers) {
  // The transfers are counted while the session is drawn, so the total can include some whose
  // lines are not yet written when the log reaches its size.
  std::deque<std::pair<char, std::string>> lines;
  const unsigned node = 1 + rng() % 400;
  // Node 250 gives 2:5012/250@fidonet, since 250 / 100 + 10 is 12.
  const std::string addr = "2:50" + std::to_string(node / 100 + 10) + "/" + std::to_string(node) + "@fidonet";
  const bool outgoing = rng() % 2 == 0;
  // Of the twenty kinds, 0 makes an outgoing call end as refused and 1 makes the closing line say
  // FAILED. An incoming session of kind 0 runs as normal.
  const unsigned kind = rng() % 20;
  if (outgoing) {
    lines.push_back({'+', "call to " + addr});
    lines.push_back({' ', "trying f" + std::to_string(node) + ".binkp.net [192.0.2." + std::to_string(node % 250) + "]..."});
    if (kind == 0) {
      lines.push_back({'?', "connection to " + addr + " failed: Connection refused"});
      return lines;
    }
    lines.push_back({' ', "connected"});
    lines.push_back({'+', "outgoing session with f" + std::to_string(node) + ".binkp.net:24554 [192.0.2.1]"});
  } else {
    lines.push_back({'+', "incoming session with 198.51.100." + std::to_string(node % 250)});
  }
  for (const char* l : {"SYS Some Station", "ZYZ Some Sysop", "LOC Somewhere", "NDL 115200,TCP,BINKP",
                        "TIME Thu, 24 Dec 2026 07:01:54 +0000", "VER binkd/1.1a-115/Linux binkp/1.1"}) {
    lines.push_back({'-', l});
  }
  lines.push_back({'+', "addr: " + addr});
  lines.push_back({'+', "pwd protected session (MD5)"});
  const int files = static_cast<int>(rng() % 6);
  long sentBytes = 0, rcvdBytes = 0;
  int sent = 0, rcvd = 0;
  for (int i = 0; i < files; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%08x", static_cast<unsigned>(rng()));
    const long size = 500 + rng() % 200000;
    const std::string numbers = " (" + std::to_string(size) + ", " + std::to_string(size / 2) + ".00 CPS, " + addr + ")";
    ++transfers;
    if (rng() % 2 == 0) {
      lines.push_back({'+', std::string("sending /var/spool/ftn/outb/") + name + ".out as " + name + ".pkt (" + std::to_string(size) + ")"});
      lines.push_back({'+', std::string("sent: /var/spool/ftn/outb/") + name + ".out" + numbers});
      // These sums feed the S/R figures of the closing line, so they must grow in step with the
      // file lines.
      sentBytes += size;
      ++sent;
    } else {
      lines.push_back({'-', std::string("receiving ") + name + ".su0 (" + std::to_string(size) + " byte(s), off 0)"});
      lines.push_back({'+', std::string(name) + ".su0 -> /var/spool/ftn/inb/" + name + ".su0"});
      lines.push_back({'+', std::string("rcvd: ") + name + ".su0" + numbers});
      rcvdBytes += size;
      ++rcvd;
    }
  }
  const bool ok = kind != 1;
  lines.push_back({'+', std::string("done (") + (outgoing ? "to " : "from ") + addr + (ok ? ", OK" : ", FAILED") +
                            ", S/R: " + std::to_string(sent) + "/" + std::to_string(rcvd) + " (" +
                            std::to_string(sentBytes) + "/" + std::to_string(rcvdBytes) + " bytes))"});
  lines.push_back({' ', "session closed, quitting..."});
  return lines;
}

}  // namespace

GeneratedBinkdLog GenerateBinkdLog(const std::string& path, std::uint64_t targetBytes, std::uint32_t seed) {
  std::mt19937 rng(seed);
  GeneratedBinkdLog out;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // If the file cannot be created, the caller gets a result with all counts at zero.
  if (!f) return out;
  Clock clock;
  unsigned nextPid = 1000;
  // Session pids run from 1000 to 60000, so the manager's pid never meets one of them.
  const unsigned manager = 999;
  struct Running {
    unsigned pid;
    std::deque<std::pair<char, std::string>> lines;
  };
  std::vector<Running> running;
  std::string line;
  auto emit = [&](char marker, unsigned pid, const std::string& text) {
    // The log is written through here alone, which keeps the byte and line counts in step with it.
    line = clock.Prefix(marker, pid) + text + "\n";
    std::fwrite(line.data(), 1, line.size(), f);
    out.bytes += line.size();
    ++out.lines;
  };
  // Sessions still running when the size is reached are cut off without their closing lines.
  while (out.bytes < targetBytes) {
    // Up to eight sessions at a time; a new one now and then.
    if (running.size() < 8 && (running.empty() || rng() % 6 == 0)) {
      running.push_back({nextPid, SessionLines(rng, nextPid, out.transfers)});
      ++out.sessions;
      nextPid = nextPid >= 60000 ? 1000 : nextPid + 1;
    }
    clock.Advance(rng() % 3);
    // The list cannot be empty here, because an empty one always gets a new session above;
    // otherwise this would divide by zero.
    const std::size_t i = rng() % running.size();
    // The pair is copied out, so the text outlives the queue entry removed next.
    auto [marker, text] = running[i].lines.front();
    running[i].lines.pop_front();
    emit(marker, running[i].pid, text);
    if (running[i].lines.empty()) {
      // The exit line needs the pid, so it is written before the session is erased.
      emit(' ', manager, "rc(" + std::to_string(running[i].pid) + ")=0");
      running.erase(running.begin() + static_cast<long>(i));
    }
    if (rng() % 500 == 0) emit('-', manager, "servmgr listen on *:24554");
  }
  std::fclose(f);
  return out;
}

}  // namespace talverin::bench
