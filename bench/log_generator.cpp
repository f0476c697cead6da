/*
 * Writes a made-up log of a DOS mailer, to a file or into a string. Writer draws one event after
 * another until the size is reached; an event becomes a few timed lines through Entry, or a noise
 * line given straight to Emit. Entry first moves the clock on, which may write date headers, and
 * then stamps its line; Emit adds a line end, counts the bytes and fills a buffer that Flush
 * empties. Everything hangs on one stream of random numbers, so an added, dropped or reordered
 * draw changes the rest of the log.
 */
#include "log_generator.hpp"

#include <cstdio>
#include <stdexcept>
#include <string_view>

namespace talverin::bench {

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// The sizes of these tables are repeated as plain numbers where an entry is drawn, such as
// Below(10) for this one. A table and its draws must change together.
constexpr const char* kSystems[] = {"Lone Star BBS", "The Byte Bucket", "Night Owl", "Gulf Coast Online",
                                    "Point of No Return", "Data Dungeon", "Midnight Express",
                                    "Harbour Lights", "Prairie Node", "Silicon Swamp"};
constexpr const char* kSysops[] = {"Ann Alpha", "Bob Bravo", "Cy Charlie", "Dee Delta", "Ed Echo",
                                   "Flo Foxtrot", "Gus Golf", "Hal Hotel"};
constexpr const char* kFiles[] = {"NODEDIFF.A23", "README.TXT", "PROGRAM.ZIP", "NEWFILES.TXT",
                                  "ALLFILES.ARJ", "FDN23.LZH", "SYSOP.PAK", "GAMES.ZOO",
                                  "NODELIST.123", "TOOLS.ARC", "DOC", "ABCDEFGH.001"};
constexpr const char* kDays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
constexpr const char* kSpeeds[] = {"2400", "9600/ARQ", "14400/ARQ/V42BIS", "28800/ARQ/V34/LAPM/V42BIS"};

// A small, fully specified generator, so one seed gives one log everywhere.
class Rng {
 public:
  // The added 1 gives seed 0 a state of 1. A state of zero would stay zero under the shifts below,
  // and each draw would return 0.
  explicit Rng(std::uint32_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint64_t Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }
  // 0 .. n-1
  std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(Next() % n); }
  // This uses up a number whatever the answer, so even a test that comes out false moves the
  // stream on.
  bool OneIn(std::uint32_t n) { return Below(n) == 0; }

 private:
  std::uint64_t state_;
};

class Writer {
 public:
  // An empty path means that the log is gathered in memory.
  Writer(const std::string& path, std::uint64_t target, std::uint32_t seed, double markFraction)
      : rng_(seed), target_(target), mark_(static_cast<std::uint64_t>(markFraction * target)) {
    if (!path.empty()) {
      out_ = std::fopen(path.c_str(), "wb");
      if (!out_) throw std::runtime_error("cannot create " + path);
    }
    // Spread the log over about four years whatever its size.
    std::uint64_t lines = target / 60 + 1;
    // At 200 MiB this reckons with 3,495,254 lines of about 60 bytes, and four years of
    // 126,144,000 seconds give a step of 36. Entry then moves on by 1 to 72 seconds, 36.5 on
    // average.
    step_ = static_cast<std::uint32_t>(4ull * 365 * 86400 / lines);
    // For a very large log the division gives 0, and Entry would then ask for a number below 0, a
    // division by zero.
    if (step_ < 1) step_ = 1;
  }
  ~Writer() {
    if (out_) std::fclose(out_);
  }

  // The size is tested between events, so the last event is always finished and the log may run
  // somewhat past the target. The closing Flush matters, because the destructor closes the file
  // without writing what is left in the buffer.
  void Run() {
    Header();
    while (result_.bytes < target_) Event();
    Flush();
  }

  std::string Text() {
    Flush();
    // The text is moved out, so this is meant to be called once, after Run.
    return std::move(text_);
  }
  GeneratedLog result() const { return result_; }

 private:
  // ---- Output ---------------------------------------------------------------
  void Emit(std::string_view line) {
    buf_.append(line);
    // Mostly CR LF, as DOS mailers write; now and then a bare LF or CR.
    std::size_t before = buf_.size();
    if (rng_.OneIn(1500)) {
      buf_.push_back('\n');
    } else if (rng_.OneIn(4000)) {
      buf_.push_back('\r');
    } else {
      buf_.append("\r\n");
    }
    // Bytes are counted as lines enter the buffer, not when they reach the file, so the total is
    // also the offset at which the next line will start.
    result_.bytes += line.size() + (buf_.size() - before);
    ++result_.lines;
    if (buf_.size() >= (1u << 20)) Flush();
  }

  void Flush() {
    if (buf_.empty()) return;
    if (out_) {
      // A short write, as on a full disk, ends the run with an exception and not with a log that
      // is shorter than its counts say.
      if (std::fwrite(buf_.data(), 1, buf_.size(), out_) != buf_.size()) throw std::runtime_error("write failed");
    } else {
      text_.append(buf_);
    }
    buf_.clear();
  }

  // ---- Clock ----------------------------------------------------------------
  static bool Leap(int year) { return year % 4 == 0; }
  int DaysInMonth() const {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month counts from 1 here, hence the index less one. February 1992 gets 29 days.
    return month_ == 2 && Leap(year_) ? 29 : days[month_ - 1];
  }

  void Header() {
    char line[64];
    std::snprintf(line, sizeof line, "----------  %s %02d %s %02d", kWeekdays[weekday_], day_,
                  kMonths[month_ - 1], year_ % 100);
    Emit(line);
  }

  void Tick(std::uint32_t seconds) {
    second_ += seconds;
    // A step over several midnights writes a header for each day passed, so no date is left out
    // even when a small log makes the steps long.
    while (second_ >= 86400) {
      second_ -= 86400;
      weekday_ = (weekday_ + 1) % 7;
      if (++day_ > DaysInMonth()) {
        day_ = 1;
        if (++month_ > 12) {
          month_ = 1;
          ++year_;
        }
      }
      Header();
      if (rng_.OneIn(40)) Header();  // a mailer restarted at midnight
    }
  }

  // One entry line: marker, blank, clock time, two blanks, text.
  void Entry(char marker, std::string_view text) {
    Tick(1 + rng_.Below(2 * step_));
    // Tick has to come first: it may write a header, which would shift the offset and change the
    // date. After it, the byte count is exactly where this entry's line begins. The first entry at
    // or past the mark is taken, and the empty stamp keeps later ones from replacing it.
    if (result_.markStamp.empty() && result_.bytes >= mark_) {
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "%02d %s %02d  %02u:%02u:%02u", day_, kMonths[month_ - 1],
                    year_ % 100, second_ / 3600, second_ / 60 % 60, second_ % 60);
      result_.markStamp = stamp;
      result_.markOffset = result_.bytes;
    }
    std::string line;
    line.reserve(16 + text.size());
    char head[24];
    std::snprintf(head, sizeof head, "%c %02u:%02u:%02u  ", marker, second_ / 3600, second_ / 60 % 60,
                  second_ % 60);
    line = head;
    line.append(text);
    Emit(line);
  }

  // ---- Contents -------------------------------------------------------------
  std::string Address() {
    // The whole address follows from n, so the same systems come back through the log. A multiple
    // of 17 gives a point address: 34 makes 1:111/34.5, while 50 makes 3:104/50.
    std::uint32_t n = rng_.Below(300);
    char a[40];
    if (n % 17 == 0) {
      std::snprintf(a, sizeof a, "1:%u/%u.%u", 100 + n % 23, n, 1 + n % 5);
    } else {
      std::snprintf(a, sizeof a, "%u:%u/%u", 1 + n % 3, 100 + n % 23, n);
    }
    return a;
  }

  std::string MailName() {
    char name[16];
    std::uint32_t kind = rng_.Below(10);
    // Six in ten names end in a weekday and digit, three in .PKT and one in .TIC. Each form is 12
    // characters long, which Transfer relies on when it picks a size.
    if (kind < 6) {
      std::snprintf(name, sizeof name, "%08X.%s%u", rng_.Below(0xFFFF), kDays[rng_.Below(7)], rng_.Below(10));
    } else if (kind < 9) {
      std::snprintf(name, sizeof name, "%08X.PKT", static_cast<unsigned>(rng_.Next() & 0xFFFFFFFF));
    } else {
      std::snprintf(name, sizeof name, "TK%06u.TIC", rng_.Below(1000000));
    }
    return name;
  }

  std::string Size(bool mail) {
    char s[32];
    if (rng_.OneIn(2000)) {
      std::snprintf(s, sizeof s, "%u", 100000000 + rng_.Below(899999999));  // nine digits
    } else {
      // Mail runs from 60 to 400,059 bytes, other files from 1,000 to 3,000,999.
      std::snprintf(s, sizeof s, "%u", mail ? 60 + rng_.Below(400000) : 1000 + rng_.Below(3000000));
    }
    return s;
  }

  std::string Rate() {
    // These two rare values give a reader of the log a number too large for 32 bits and one that
    // is not a number.
    if (rng_.OneIn(3000)) return "99999999999";  // beyond 32 bits
    if (rng_.OneIn(3000)) return "12x4";
    return std::to_string(100 + rng_.Below(3300));
  }

  void Transfer(bool sent, std::string name, const char* folder) {
    std::string line = sent ? "Sent-Z " : "Rcvd-Z ";
    line += folder;
    line += name;
    // A transfer counts once its efficiency line is due to follow. Incomplete ones, and those
    // whose efficiency line is left out below, are not in the total.
    if (rng_.OneIn(60)) {
      Entry('!', line + " incomplete");
      return;
    }
    Entry('*', line);
    if (rng_.OneIn(200)) return;  // the efficiency line is missing
    std::string size = Size(folder[0] == 'C' && name.size() == 12);
    ++result_.transfers;
    Entry(' ', "ZModem Eff " + std::to_string(80 + rng_.Below(20)) + "% (" + size + " bytes), " + Rate() +
                   " Cps");
  }

  void Session(const std::string& address) {
    // Counts sessions in which the remote named itself. A call dropped after CONNECT or a BBS
    // caller does not get here.
    ++result_.connections;
    const char* system = kSystems[rng_.Below(10)];
    const char* sysop = kSysops[rng_.Below(8)];
    if (rng_.OneIn(6)) {
      Entry('+', "Password protected session");
      Entry(' ', std::string("Remote ") + sysop + ", " + system + ", " + address);
    } else {
      Entry('+', std::string(sysop) + ", " + system + ", " + address);
    }
    Entry(':', "Remote uses BinkleyTerm Version 2.60");
    if (rng_.OneIn(5)) {
      // The name is kept, so that the request and the transfer that answers it agree.
      std::string wanted = kFiles[rng_.Below(12)];
      Entry('*', wanted + " requested");
      Transfer(true, wanted, "D:\\FILES\\");
    }
    // The count is drawn once, when the loop starts, and gives 0 to 4 files.
    for (std::uint32_t n = rng_.Below(5); n > 0; --n) Transfer(true, MailName(), "C:\\BINK\\OUT\\");
    for (std::uint32_t n = rng_.Below(5); n > 0; --n) {
      Transfer(false, rng_.OneIn(4) ? kFiles[rng_.Below(12)] : MailName(), "D:\\INBOUND\\");
    }
    Entry(':', std::to_string(rng_.Below(500000)) + " bytes in " + std::to_string(rng_.Below(300)) + " s");
    Entry('+', "Mail transfer completed");
  }

  void Event() {
    // Out of 100 events 35 are outgoing calls, 25 incoming ones, 10 mailer events and 30 noise.
    std::uint32_t kind = rng_.Below(100);
    if (kind < 35) {
      std::string address = Address();
      Entry('+', std::string("Calling ") + kSystems[rng_.Below(10)] + ", " + address + ", 1-713-555-" +
                     std::to_string(1000 + rng_.Below(9000)));
      if (rng_.OneIn(3)) {
        Entry(' ', rng_.OneIn(2) ? "NO CARRIER" : "BUSY");
        return;
      }
      Entry(':', std::string("CONNECT ") + kSpeeds[rng_.Below(4)]);
      if (rng_.OneIn(50)) return;  // the line dropped before the remote said who it is
      Session(address);
      return;
    }
    if (kind < 60) {
      Entry(' ', "RING");
      Entry(':', std::string("CONNECT ") + kSpeeds[rng_.Below(4)]);
      if (rng_.OneIn(4)) {
        Entry('+', "Incoming call was a BBS caller");
        return;
      }
      Session(Address());
      return;
    }
    if (kind < 70) {
      static const char* events[] = {"Event 3 started", "Rescan of outbound", "Scanning conference mail",
                                     "Phone number 713-555-0100 dialled", "Begin, BinkleyTerm Version 2.60"};
      Entry(' ', events[rng_.Below(5)]);
      return;
    }
    // Noise: continuation lines without a time, long lines, stray bytes.
    std::uint32_t noise = rng_.Below(1000);
    if (noise < 3) {
      // The length starts at 256, so the line is always past 255 bytes; it reaches 100,255 for
      // noise 0 and 4,255 for 1 and 2.
      std::string longLine(256 + rng_.Below(noise == 0 ? 100000 : 4000), 'x');
      // Every 37th byte is replaced by a printable character from 32 to 121, so the line is not
      // one unbroken run: position 74 gets 106, a 'j'.
      for (std::size_t i = 0; i < longLine.size(); i += 37) longLine[i] = static_cast<char>(' ' + i % 90);
      Emit(longLine);
      return;
    }
    if (noise < 5) {
      std::string odd = "  ";
      // The zero byte is added by itself, because appending a C string stops at the first zero.
      // Emit takes the text with its length, so the byte reaches the log.
      odd.push_back('\0');
      odd.append("\xFF\xFE modem garbage \x01");
      Emit(odd);
      return;
    }
    if (noise < 500) {
      Entry('#', "ATZ OK");
      return;
    }
    // Going past Entry leaves the clock alone and gives a line without a time, which can never
    // become the marked entry.
    Emit(rng_.OneIn(5) ? "" : "        Extra information from the modem");
  }

  Rng rng_;
  std::uint64_t target_;
  std::uint64_t mark_;
  std::uint32_t step_ = 1;
  std::FILE* out_ = nullptr;
  std::string buf_;
  std::string text_;
  GeneratedLog result_;
  // The weekday is an index into kWeekdays and must fit the start date, since Tick only counts it
  // on from here.
  int year_ = 1990, month_ = 1, day_ = 1, weekday_ = 1;  // Monday 1 January 1990
  std::uint32_t second_ = 8 * 3600;
};

}  // namespace

GeneratedLog GenerateLog(const std::string& path, std::uint64_t targetBytes, std::uint32_t seed,
                         double markFraction) {
  Writer w(path, targetBytes, seed, markFraction);
  w.Run();
  return w.result();
}

std::string GenerateLogText(std::uint64_t targetBytes, std::uint32_t seed) {
  // The mark fraction has no effect on the text, as setting the mark draws no random number. The
  // same size and seed thus give the bytes that GenerateLog writes to a file.
  Writer w("", targetBytes, seed, 0.95);
  w.Run();
  return w.Text();
}

}  // namespace talverin::bench
