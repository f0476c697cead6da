#include "digest/binkd_log.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/read_ahead.hpp"
#include "digest/binkd_line.hpp"
#include "digest/dialup_writer.hpp"

namespace talverin::digest {

namespace {

// Every line of a log of a gigabyte passes through here: the prefixes are
// compared at a length the compiler knows, and nothing is allocated per line
// or per session once the first sessions have run.
template <std::size_t N>
bool StartsWith(std::string_view text, const char (&prefix)[N]) {
  return text.size() >= N - 1 && std::memcmp(text.data(), prefix, N - 1) == 0;
}

// The first word of a text (up to a blank or the end).
std::string_view FirstWord(std::string_view text) {
  return text.substr(0, text.find(' '));
}

// A FidoNet address as binkd writes it, without its "@domain".
std::string_view NodeOf(std::string_view address) {
  address = FirstWord(address);
  return address.substr(0, address.find('@'));
}

std::string_view LastComponent(std::string_view path) {
  std::size_t i = path.size();
  while (i > 0 && path[i - 1] != '/' && path[i - 1] != '\\') --i;
  return path.substr(i);
}

// A file name as a dial-up mailer logs it: in capitals, so that the mail and
// file rules know binkd's lower-case packets and bundles. The markers of the
// layout that are written in capitals would then be found in some names: a
// "CONNECT" in a name gets a lower-case "c" and a "---" an underscore, so
// that no pass takes a file line for a connection or a date header.
void SetLoggedFileName(std::string& out, std::string_view name) {
  out.assign(name);
  const std::size_t n = out.size();
  for (char& c : out) {
    // Without a branch: names mix letters and digits at random.
    c = static_cast<char>(c - (static_cast<unsigned char>(c - 'a') < 26 ? 'a' - 'A' : 0));
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (out[i] == '-' && i + 3 <= n && out[i + 1] == '-' && out[i + 2] == '-') {
      out[i] = '_';
    } else if (out[i] == 'C' && i + 7 <= n && out.compare(i, 7, "CONNECT") == 0) {
      out[i] = 'c';
    }
  }
}

// Times are seconds counted from day 0 of DayNumber.
using Seconds = std::int64_t;

Seconds SecondsOf(std::int64_t dayNumber, int hour, int minute, int second) {
  return dayNumber * 86400 + hour * 3600 + minute * 60 + second;
}

struct Transfer {
  bool sent = false;
  Seconds at = 0;
  std::string name, size, cps;
};

// "sending <path> as <name>": binkd's "sent:" line names the path, the
// remote system got the name.
struct SendingAs {
  std::string path, name;
};

// A session while it runs. The objects are used again for later sessions,
// so their strings and lists keep the room they have grown.
struct Session {
  std::uint32_t pid = 0;
  std::uint64_t opened = 0;  // sessions are numbered in the order they open
  bool outgoing = false;
  bool connected = false;
  bool continued = false;  // its first part has been written already
  std::string node;
  Seconds start = 0, connectedAt = 0, lastSeen = 0;
  std::vector<Transfer> transfers;
  std::size_t transferCount = 0;
  std::vector<SendingAs> sendingAs;
  std::size_t sendingCount = 0;

  void Reset(std::uint32_t p, std::uint64_t order, Seconds now) {
    pid = p;
    opened = order;
    outgoing = connected = continued = false;
    node.clear();
    start = connectedAt = lastSeen = now;
    transferCount = sendingCount = 0;
  }
  // A session that moved a great many files gives back the room it took.
  void Trim() {
    constexpr std::size_t kKept = 64;
    if (transfers.size() > kKept) std::vector<Transfer>(kKept).swap(transfers);
    if (sendingAs.size() > kKept) std::vector<SendingAs>(kKept).swap(sendingAs);
  }
  Transfer& NewTransfer() {
    if (transferCount == transfers.size()) transfers.emplace_back();
    return transfers[transferCount++];
  }
};

// The sessions in flight by pid: an open-addressing table of slot numbers.
class PidTable {
 public:
  static constexpr std::size_t kSize = 4 * kMaxSessions;  // a power of two
  static constexpr int kFree = -1;

  PidTable() { std::fill(std::begin(slots_), std::end(slots_), Entry{0, kFree}); }

  int Find(std::uint32_t pid) const {
    for (std::size_t i = Home(pid);; i = (i + 1) & (kSize - 1)) {
      if (slots_[i].slot == kFree) return kFree;
      if (slots_[i].pid == pid) return slots_[i].slot;
    }
  }
  void Insert(std::uint32_t pid, int slot) {
    std::size_t i = Home(pid);
    while (slots_[i].slot != kFree) i = (i + 1) & (kSize - 1);
    slots_[i] = {pid, slot};
  }
  void Erase(std::uint32_t pid) {
    std::size_t i = Home(pid);
    while (slots_[i].pid != pid || slots_[i].slot == kFree) i = (i + 1) & (kSize - 1);
    // Entries after the hole that would no longer be found move into it.
    for (std::size_t j = (i + 1) & (kSize - 1); slots_[j].slot != kFree; j = (j + 1) & (kSize - 1)) {
      const std::size_t home = Home(slots_[j].pid);
      if (((j - home) & (kSize - 1)) >= ((j - i) & (kSize - 1))) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i].slot = kFree;
  }

 private:
  struct Entry {
    std::uint32_t pid;
    int slot;
  };
  static std::size_t Home(std::uint32_t pid) { return (pid * 0x9E3779B1u) >> 20 & (kSize - 1); }
  Entry slots_[kSize];
};

enum class Outcome { Ok, Failed, GoingOn };

class Converter {
 public:
  Converter(DialupWriter& out, const LocalTime& now) : out_(out), calendar_(now) {}

  void Line(std::string_view raw) {
    BinkdLine line;
    if (!ParseBinkdLine(raw, line)) return;
    calendar_.DayOf(line.month, line.day);
    now_ = SecondsOf(calendar_.LastDayNumber(), line.hour, line.minute, line.second);
    if (!started_) {
      started_ = true;
      out_.Entry(':', now_, "binkd log begins");
    }
    if (now_ / 2 != step_) {
      // Sessions that ended in an earlier two-second step are final.
      step_ = now_ / 2;
      out_.Release();
    }
    if (now_ >= nextSilenceCheck_) EndSilentSessions();
    Text(line.pid, line.text);
  }

  // `end` is the time at which the end of the log was read. The copy ends
  // with the boundary that the next run starts from: the sessions that
  // ended before it are reported now, the ones that end at or after it by
  // the next run. Packed stamps have two-second steps, and a session that
  // ends in the step of the last line may still be logged after the end of
  // the log was read, while binkd goes on in that step: then the sessions
  // of that step are left to the next run, which finds all of them, and
  // the boundary is the start of the step. Otherwise it is one step past
  // the last line, after every session written here.
  void Finish(const LocalTime& end) {
    if (started_) {
      const Seconds last = now_ - now_ % 2;
      const Seconds endAt =
          SecondsOf(DayNumber({end.year, end.month, end.day}), end.hour, end.minute, end.second);
      const bool stepGoesOn = endAt >= last && endAt < last + 4;
      if (stepGoesOn && out_.TakeBack()) {
        out_.Entry(':', last, "binkd log read up to here");
      } else {
        out_.Release();
        out_.Entry(':', last + 2, "binkd log read up to here");
      }
    }
    out_.Close();
  }

 private:
  void Text(std::uint32_t pid, std::string_view text) {
    // Most of binkd's lines (the handshake, "receiving", "trying") say
    // nothing that the copy needs; they are told apart by their first letter.
    if (text.empty()) return;
    switch (text[0]) {
      case 'c':
        if (StartsWith(text, "call to ")) return Call(pid, text);
        break;
      case 'i':
        if (StartsWith(text, "incoming session with")) {
          Session& s = Open(pid);
          s.connected = true;
          s.connectedAt = now_;
          return;
        }
        break;
      case 'r':
        if (StartsWith(text, "rc(")) return ProcessEnded(text);
        break;
      case 'a':
      case 'd':
      case 'o':
      case 's':
        break;
      default:
        return;
    }
    const int slot = pids_.Find(pid);
    if (slot == PidTable::kFree) return;
    Session& s = *pool_[slot];
    s.lastSeen = now_;
    if (StartsWith(text, "sent: ") || StartsWith(text, "rcvd: ")) {
      Transferred(s, text);
    } else if (StartsWith(text, "sending ")) {
      Sending(s, text.substr(8));
    } else if (StartsWith(text, "connected") || StartsWith(text, "outgoing session with")) {
      if (!s.connected) s.connectedAt = now_;
      s.connected = true;
    } else if (StartsWith(text, "addr: ")) {
      if (s.node.empty()) s.node = NodeOf(text.substr(6));
    } else if (StartsWith(text, "done (")) {
      Done(s, text.substr(6));
    } else if (StartsWith(text, "session closed")) {
      End(s, Outcome::Failed);
    }
  }

  void Call(std::uint32_t pid, std::string_view text) {
    const bool failed = text.find(" failed") != std::string_view::npos;
    const int slot = pids_.Find(pid);
    if (failed && slot != PidTable::kFree) return End(*pool_[slot], Outcome::Failed);
    Session& s = Open(pid);
    s.outgoing = true;
    s.node = NodeOf(text.substr(8));
    if (failed) End(s, Outcome::Failed);
  }

  // The manager's word that a session's process has ended.
  void ProcessEnded(std::string_view text) {
    std::uint32_t child = 0;
    for (std::size_t i = 3; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      child = child * 10 + static_cast<std::uint32_t>(text[i] - '0');
    }
    const int slot = pids_.Find(child);
    if (slot != PidTable::kFree) End(*pool_[slot], Outcome::Failed);
  }

  Session& Open(std::uint32_t pid) {
    // A pid seen again with a new session: its earlier process has ended
    // without a "done".
    const int old = pids_.Find(pid);
    if (old != PidTable::kFree) End(*pool_[old], Outcome::Failed);
    if (live_.size() >= kMaxSessions) EndLongestSilent();
    int slot;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
    } else {
      slot = static_cast<int>(pool_.size());
      pool_.push_back(std::make_unique<Session>());
    }
    Session& s = *pool_[slot];
    s.Reset(pid, opened_++, now_);
    pids_.Insert(pid, slot);
    live_.push_back(slot);
    return s;
  }

  void Sending(Session& s, std::string_view text) {
    const std::size_t as = text.find(" as ");
    if (as == std::string_view::npos) return;
    if (s.sendingCount >= kMaxHeldTransfers) Forget(s, 0);
    if (s.sendingCount == s.sendingAs.size()) s.sendingAs.emplace_back();
    SendingAs& entry = s.sendingAs[s.sendingCount++];
    entry.path.assign(text.substr(0, as));
    entry.name.assign(FirstWord(text.substr(as + 4)));
  }

  // Drops a "sending" entry; the ones after it keep their order.
  static void Forget(Session& s, std::size_t i) {
    std::rotate(s.sendingAs.begin() + static_cast<std::ptrdiff_t>(i),
                s.sendingAs.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                s.sendingAs.begin() + static_cast<std::ptrdiff_t>(s.sendingCount));
    --s.sendingCount;
  }

  // "sent: <path> (<size>, <cps> CPS, <address>)", "rcvd: <name> (...)".
  void Transferred(Session& s, std::string_view text) {
    const bool sent = text[0] == 's';
    text.remove_prefix(6);
    const std::size_t open = text.find(" (");
    if (open == std::string_view::npos) return;
    const std::string_view path = text.substr(0, open);
    const std::string_view numbers = text.substr(open + 2);
    const std::size_t comma = numbers.find(", ");
    if (comma == std::string_view::npos) return;
    Transfer& t = s.NewTransfer();
    t.sent = sent;
    t.at = now_;
    t.size.assign(numbers.substr(0, comma));
    const std::string_view cps = numbers.substr(comma + 2);
    std::size_t digits = 0;
    while (digits < cps.size() && cps[digits] != '.' && cps[digits] != ' ') ++digits;
    t.cps.assign(cps.substr(0, digits));
    bool named = false;
    if (sent) {
      for (std::size_t i = 0; i < s.sendingCount; ++i) {
        if (s.sendingAs[i].path != path) continue;
        SetLoggedFileName(t.name, s.sendingAs[i].name);
        named = !t.name.empty();
        Forget(s, i);
        break;
      }
    }
    if (!named) SetLoggedFileName(t.name, LastComponent(path));
    if (s.transferCount >= kMaxHeldTransfers) {
      Write(s, Outcome::GoingOn);
      s.transferCount = 0;
      s.continued = true;
    }
  }

  // "done (to|from <address>, OK|FAILED, S/R: ...)".
  void Done(Session& s, std::string_view text) {
    const bool ok = text.find(", OK") != std::string_view::npos;
    if (s.node.empty()) {
      if (StartsWith(text, "to ")) s.node = NodeOf(text.substr(3));
      if (StartsWith(text, "from ")) s.node = NodeOf(text.substr(5));
      if (!s.node.empty() && s.node.back() == ',') s.node.pop_back();
    }
    End(s, ok ? Outcome::Ok : Outcome::Failed);
  }

  void End(Session& s, Outcome outcome) {
    Write(s, outcome);
    pids_.Erase(s.pid);
    for (std::size_t i = 0; i < live_.size(); ++i) {
      if (pool_[live_[i]].get() != &s) continue;
      free_.push_back(live_[i]);
      live_[i] = live_.back();
      live_.pop_back();
      break;
    }
    s.Trim();
  }

  // Sessions silent for too long end in the order in which they opened.
  void EndSilentSessions() {
    nextSilenceCheck_ = now_ + 60;
    silent_.clear();
    for (int slot : live_) {
      if (now_ - pool_[slot]->lastSeen > kSilentSessionSeconds) silent_.push_back(pool_[slot].get());
    }
    std::sort(silent_.begin(), silent_.end(), [](const Session* a, const Session* b) { return a->opened < b->opened; });
    for (Session* s : silent_) End(*s, Outcome::Failed);
  }

  // The session silent the longest, the earliest opened of equals.
  void EndLongestSilent() {
    Session* oldest = nullptr;
    for (int slot : live_) {
      Session* s = pool_[slot].get();
      if (!oldest || s->lastSeen < oldest->lastSeen ||
          (s->lastSeen == oldest->lastSeen && s->opened < oldest->opened)) {
        oldest = s;
      }
    }
    if (oldest) End(*oldest, Outcome::Failed);
  }

  void Write(const Session& s, Outcome outcome) {
    // Taken back if the log ends in this step while binkd may still log in it.
    out_.Hold();
    out_.Entry(':', now_, "binkp session");
    const std::string_view node = s.node.empty() ? std::string_view("?") : std::string_view(s.node);
    const Seconds connectedAt = s.connected ? s.connectedAt : now_;
    const bool moved = s.transferCount > 0;
    if (!s.continued) {
      if (s.outgoing) {
        out_.Entry('+', s.start, "Calling ", node, ", ", node, ", ", kBinkpNumber);
      } else {
        out_.Entry(':', s.start, "RING");
      }
      if (outcome == Outcome::Failed) out_.Entry(':', moved ? connectedAt : now_, "NO CARRIER");
    }
    if (outcome == Outcome::Failed && !moved) return;
    out_.Entry(':', connectedAt, "CONNECT binkp");
    out_.Entry('+', connectedAt, "Session with ", node, ", ", node);
    for (std::size_t i = 0; i < s.transferCount; ++i) {
      const Transfer& t = s.transfers[i];
      // A dial-up mailer names the file with its folder.
      out_.Entry('*', t.at, t.sent ? std::string_view("Sent outbound/") : std::string_view("Rcvd inbound/"), t.name);
      out_.Entry('*', t.at, "Eff: (", t.size, " bytes), ", t.cps, " Cps");
    }
    using namespace std::string_view_literals;
    out_.Entry('+', now_,
               outcome == Outcome::Ok       ? "Mail transfer completed"sv
               : outcome == Outcome::Failed ? "Session failed, transfer completed"sv
                                            : "Session goes on, transfer completed"sv);
  }

  DialupWriter& out_;
  BinkdCalendar calendar_;
  Seconds now_ = 0;
  Seconds step_ = -1;  // the two-second step of the line read last
  bool started_ = false;
  Seconds nextSilenceCheck_ = 0;
  std::uint64_t opened_ = 0;
  PidTable pids_;
  std::vector<std::unique_ptr<Session>> pool_;
  std::vector<int> live_, free_;
  std::vector<Session*> silent_;
};

// The conversion runs on the second thread of HandleLinesAhead, while the
// log is read ahead and the copy written on the first.
class BinkdLines : public LineHandler {
 public:
  explicit BinkdLines(const LocalTime& now) : converter_(writer_, now) {}
  void SetEnd(const LocalTime& end) { end_ = end; }

  std::string_view Handle(std::size_t slot, LineBlock& lines, bool last) override {
    writer_.Into(slot);
    std::string_view line;
    while (lines.Next(line)) converter_.Line(line);
    if (last) converter_.Finish(end_);
    return writer_.Final();
  }

 private:
  DialupWriter writer_;
  Converter converter_;
  LocalTime end_;
};

}  // namespace

void ConvertBinkdLog(LineReader& log, TextWriter& copy, Clock& clock) {
  auto lines = std::make_unique<BinkdLines>(clock.Now());
  HandleLinesAhead(log, copy, *lines, [&] { lines->SetEnd(clock.Now()); });
}

}  // namespace talverin::digest
