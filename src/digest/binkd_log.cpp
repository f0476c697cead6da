#include "digest/binkd_log.hpp"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/datetime.hpp"
#include "digest/binkd_line.hpp"

namespace talverin::digest {

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The first word of a text (up to a blank or the end).
std::string_view FirstWord(std::string_view text) {
  return text.substr(0, text.find(' '));
}

// A FidoNet address as binkd writes it, without its "@domain".
std::string NodeOf(std::string_view address) {
  address = FirstWord(address);
  return std::string(address.substr(0, address.find('@')));
}

std::string_view LastComponent(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A file name as a dial-up mailer logs it: in capitals, so that the mail and
// file rules know binkd's lower-case packets and bundles. The markers of the
// layout that are written in capitals would then be found in some names: a
// "CONNECT" in a name gets a lower-case "c" and a "---" an underscore, so
// that no pass takes a file line for a connection or a date header.
std::string LoggedFileName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  for (std::string_view marker : {"---", "CONNECT"}) {
    for (std::size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at)) {
      out[at] = marker[0] == '-' ? '_' : static_cast<char>(out[at] - 'A' + 'a');
    }
  }
  return out;
}

struct Transfer {
  bool sent = false;
  Stamp at;
  std::string name;
  std::string size;
  std::string cps;
};

struct Session {
  bool outgoing = false;
  bool connected = false;
  bool continued = false;  // its first part has been written already
  std::string node;
  Stamp start, connectedAt;
  std::int64_t lastSeen = 0;
  std::vector<Transfer> transfers;
  // "sending <path> as <name>": binkd's "sent:" line names the path, the
  // remote system got the name.
  std::vector<std::pair<std::string, std::string>> sendingAs;
};

class DialupWriter {
 public:
  explicit DialupWriter(TextWriter& out) : out_(out) {}

  void Entry(char marker, const Stamp& at, std::string_view text) {
    if (!headerWritten_ || !(at.day == header_)) Header(at.day);
    line_.assign(1, marker);
    line_ += ' ';
    Clock(at);
    line_ += "  ";
    line_ += text;
    out_.Line(line_);
  }

 private:
  void Header(const Day& day) {
    headerWritten_ = true;
    header_ = day;
    line_ = "----------  ";
    line_.append(WeekdayName(WeekdayOf(day.year, day.month, day.day)), 3);
    line_ += ' ';
    Two(day.day);
    line_ += ' ';
    line_.append(MonthName(day.month), 3);
    line_ += ' ';
    Two(day.year % 100);
    out_.Line(line_);
  }
  void Two(int v) {
    line_ += static_cast<char>('0' + v / 10 % 10);
    line_ += static_cast<char>('0' + v % 10);
  }
  void Clock(const Stamp& at) {
    Two(at.hour);
    line_ += ':';
    Two(at.minute);
    line_ += ':';
    Two(at.second);
  }

  TextWriter& out_;
  std::string line_;
  Day header_;
  bool headerWritten_ = false;
};

enum class Outcome { Ok, Failed, GoingOn };

class Converter {
 public:
  Converter(TextWriter& out, const LocalTime& now) : out_(out), calendar_(now) {}

  void Line(std::string_view raw) {
    BinkdLine line;
    if (!ParseBinkdLine(raw, line)) return;
    now_.day = calendar_.DayOf(line.month, line.day);
    now_.hour = line.hour;
    now_.minute = line.minute;
    now_.second = line.second;
    if (!started_) {
      started_ = true;
      out_.Entry(':', now_, "binkd log begins");
    }
    last_ = now_;
    const std::int64_t seconds =
        calendar_.LastDayNumber() * 86400 + line.hour * 3600 + line.minute * 60 + line.second;
    if (seconds >= nextSilenceCheck_) EndSilentSessions(seconds);
    Text(line.pid, line.text, seconds);
  }

  void Finish() {
    if (!started_) return;
    // One two-second step past the last line: the packed stamps of the next
    // run's boundary then lie after every line read here.
    Stamp close = StampOfSeconds(Seconds(last_) - last_.second % 2 + 2);
    out_.Entry(':', close, "binkd log read up to here");
  }

 private:
  void Text(std::uint32_t pid, std::string_view text, std::int64_t seconds) {
    // Most of binkd's lines (the handshake, "receiving", "trying") say
    // nothing that the copy needs; they are told apart by their first letter.
    if (text.empty() || std::string_view("acdiors").find(text[0]) == std::string_view::npos) return;
    auto it = sessions_.find(pid);
    if (StartsWith(text, "call to ")) {
      const bool failed = text.find(" failed") != std::string_view::npos;
      if (failed && it != sessions_.end()) {
        End(pid, Outcome::Failed);
        return;
      }
      Session& s = Open(pid, it, seconds);
      s.outgoing = true;
      s.node = NodeOf(text.substr(8));
      if (failed) End(pid, Outcome::Failed);
      return;
    }
    if (StartsWith(text, "incoming session with")) {
      Session& s = Open(pid, it, seconds);
      s.connected = true;
      s.connectedAt = now_;
      return;
    }
    if (StartsWith(text, "rc(")) {
      // The manager's word that a session's process has ended.
      std::uint32_t child = 0;
      for (std::size_t i = 3; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        child = child * 10 + static_cast<std::uint32_t>(text[i] - '0');
      }
      if (sessions_.count(child) != 0) End(child, Outcome::Failed);
      return;
    }
    if (it == sessions_.end()) return;
    Session& s = it->second;
    s.lastSeen = seconds;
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
      Done(pid, s, text.substr(6));
    } else if (StartsWith(text, "session closed")) {
      End(pid, Outcome::Failed);
    }
  }

  Session& Open(std::uint32_t pid, std::unordered_map<std::uint32_t, Session>::iterator it,
                std::int64_t seconds) {
    // A pid seen again with a new session: its earlier process has ended
    // without a "done".
    if (it != sessions_.end()) End(pid, Outcome::Failed);
    if (sessions_.size() >= kMaxSessions) EndLongestSilent();
    Session& s = sessions_[pid];
    s.start = now_;
    s.lastSeen = seconds;
    return s;
  }

  void Sending(Session& s, std::string_view text) {
    const std::size_t as = text.find(" as ");
    if (as == std::string_view::npos) return;
    std::string_view name = text.substr(as + 4);
    if (s.sendingAs.size() >= kMaxHeldTransfers) s.sendingAs.erase(s.sendingAs.begin());
    s.sendingAs.emplace_back(std::string(text.substr(0, as)), std::string(FirstWord(name)));
  }

  // "sent: <path> (<size>, <cps> CPS, <address>)", "rcvd: <name> (...)".
  void Transferred(Session& s, std::string_view text) {
    const bool sent = text[0] == 's';
    text.remove_prefix(6);
    const std::size_t open = text.find(" (");
    if (open == std::string_view::npos) return;
    const std::string_view path = text.substr(0, open);
    std::string_view numbers = text.substr(open + 2);
    const std::size_t comma = numbers.find(", ");
    if (comma == std::string_view::npos) return;
    Transfer t;
    t.sent = sent;
    t.at = now_;
    t.size = std::string(numbers.substr(0, comma));
    std::string_view cps = numbers.substr(comma + 2);
    t.cps = std::string(cps.substr(0, cps.find_first_of(". ")));
    std::string_view name = LastComponent(path);
    if (sent) {
      for (auto it = s.sendingAs.begin(); it != s.sendingAs.end(); ++it) {
        if (it->first != path) continue;
        t.name = LoggedFileName(it->second);
        s.sendingAs.erase(it);
        break;
      }
    }
    if (t.name.empty()) t.name = LoggedFileName(name);
    s.transfers.push_back(std::move(t));
    if (s.transfers.size() >= kMaxHeldTransfers) {
      Write(s, Outcome::GoingOn);
      s.transfers.clear();
      s.continued = true;
    }
  }

  // "done (to|from <address>, OK|FAILED, S/R: ...)".
  void Done(std::uint32_t pid, Session& s, std::string_view text) {
    const bool ok = text.find(", OK") != std::string_view::npos;
    if (s.node.empty()) {
      if (StartsWith(text, "to ")) s.node = NodeOf(text.substr(3));
      if (StartsWith(text, "from ")) s.node = NodeOf(text.substr(5));
      if (!s.node.empty() && s.node.back() == ',') s.node.pop_back();
    }
    End(pid, ok ? Outcome::Ok : Outcome::Failed);
  }

  void End(std::uint32_t pid, Outcome outcome) {
    auto it = sessions_.find(pid);
    if (it == sessions_.end()) return;
    Write(it->second, outcome);
    sessions_.erase(it);
  }

  void EndSilentSessions(std::int64_t seconds) {
    nextSilenceCheck_ = seconds + 60;
    std::vector<std::uint32_t> silent;
    for (const auto& [pid, s] : sessions_) {
      if (seconds - s.lastSeen > kSilentSessionSeconds) silent.push_back(pid);
    }
    for (std::uint32_t pid : silent) End(pid, Outcome::Failed);
  }

  void EndLongestSilent() {
    auto oldest = sessions_.begin();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      if (it->second.lastSeen < oldest->second.lastSeen) oldest = it;
    }
    if (oldest != sessions_.end()) End(oldest->first, Outcome::Failed);
  }

  void Write(const Session& s, Outcome outcome) {
    out_.Entry(':', now_, "binkp session");
    const std::string node = s.node.empty() ? "?" : s.node;
    const Stamp& connectedAt = s.connected ? s.connectedAt : now_;
    const bool moved = !s.transfers.empty();
    if (!s.continued) {
      if (s.outgoing) {
        out_.Entry('+', s.start, "Calling " + node + ", " + node + ", " + std::string(kBinkpNumber));
      } else {
        out_.Entry(':', s.start, "RING");
      }
      if (outcome == Outcome::Failed) out_.Entry(':', moved ? connectedAt : now_, "NO CARRIER");
    }
    if (outcome == Outcome::Failed && !moved) return;
    out_.Entry(':', connectedAt, "CONNECT binkp");
    out_.Entry('+', connectedAt, "Session with " + node + ", " + node);
    for (const Transfer& t : s.transfers) {
      // A dial-up mailer names the file with its folder.
      out_.Entry('*', t.at, (t.sent ? "Sent outbound/" : "Rcvd inbound/") + t.name);
      out_.Entry('*', t.at, "Eff: (" + t.size + " bytes), " + t.cps + " Cps");
    }
    out_.Entry('+', now_,
               outcome == Outcome::Ok ? "Mail transfer completed"
                                      : outcome == Outcome::Failed ? "Session failed, transfer completed"
                                                                   : "Session goes on, transfer completed");
  }

  DialupWriter out_;
  BinkdCalendar calendar_;
  Stamp now_, last_;
  bool started_ = false;
  std::int64_t nextSilenceCheck_ = 0;
  std::unordered_map<std::uint32_t, Session> sessions_;
};

}  // namespace

void ConvertBinkdLog(LineReader& log, TextWriter& copy, const LocalTime& now) {
  Converter converter(copy, now);
  std::string_view line;
  while (log.Next(line)) converter.Line(line);
  converter.Finish();
}

}  // namespace talverin::digest
