#include "reports/call_stats.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "common/line_reader.hpp"
#include "common/mark_search.hpp"
#include "common/text.hpp"
#include "digest/work_files.hpp"

namespace talverin::reports {

namespace {

bool Has(std::string_view text, std::string_view what) {
  return text.find(what) != std::string_view::npos;
}

// A busy node's first run counts far more than 32767 calls of a kind: the
// counters are 32-bit, so the summary never shows a count that went
// negative.
void Count(std::int32_t& counter) { counter = CheckedAdd32(counter, 1); }

struct CallCounts {
  std::int32_t bbs = 0;
  std::int32_t incomingMail = 0;
  std::int32_t failedIncoming = 0;
  std::int32_t outgoingMail = 0;
  std::int32_t failedOutgoing = 0;
};

// The three kinds of call, each followed through the lines of the period on
// its own: a line with the kind's mark, then the line or two after it that
// tell how the call went. Those lines are not looked at for the same kind's
// mark, though they may hold another kind's. Only the lines that hold a
// mark and the lines that some kind waits for are read one by one; the
// buffer is searched for the rest.
class CallCounting {
 public:
  explicit CallCounting(TextWriter& failed) : failed_(failed) {}

  bool WantsTheNextLine() const { return afterCalling_ || ring_ != Ring::kNone; }

  void Take(std::string_view line) {
    // Callers that are not mailers (people calling the BBS).
    if (Has(line, "Incoming")) Count(counts.bbs);
    TakeOutgoing(line);
    TakeIncoming(line);
  }

  CallCounts counts;

 private:
  enum class Ring { kNone, kRang, kConnected };

  // Calls this system placed; the failed ones are listed.
  void TakeOutgoing(std::string_view line) {
    if (!afterCalling_) {
      if (Has(line, "Calling")) {
        calling_.assign(line);
        afterCalling_ = true;
      }
      return;
    }
    afterCalling_ = false;
    if (Has(line, "CONNECT")) Count(counts.outgoingMail);
    if (Has(line, "NO CARRIER")) {
      Count(counts.failedOutgoing);
      failed_.Line(calling_);
    }
  }

  // Calls this system answered. A connect followed by an "Incoming" line is
  // a BBS caller, counted as such.
  void TakeIncoming(std::string_view line) {
    switch (ring_) {
      case Ring::kNone:
        if (Has(line, "RING")) ring_ = Ring::kRang;
        return;
      case Ring::kRang:
        if (Has(line, "NO CARRIER")) Count(counts.failedIncoming);
        ring_ = Has(line, "CONNECT") ? Ring::kConnected : Ring::kNone;
        return;
      case Ring::kConnected:
        if (!Has(line, "Incoming")) Count(counts.incomingMail);
        ring_ = Ring::kNone;
        return;
    }
  }

  TextWriter& failed_;
  bool afterCalling_ = false;
  std::string calling_;
  Ring ring_ = Ring::kNone;
};

}  // namespace

void CountCalls(const digest::LogPeriod& period) {
  if (!PathExists(digest::kLogCopy)) return;
  LineReader log(ResolveCase(digest::kLogCopy));
  TextWriter totals = TextWriter::Create(ResolveCase(digest::kCallCountsFile));
  TextWriter failed = TextWriter::Create(ResolveCase(digest::kFailedCallsFile));

  digest::SeekPeriodStart(log, period);
  static const MarkSearch kMarks{"Incoming", "Calling", "RING"};
  CallCounting counting(failed);
  std::string_view line;
  while (counting.WantsTheNextLine() ? log.Next(line) : log.NextWith(kMarks, line)) counting.Take(line);
  const CallCounts& counts = counting.counts;

  totals.Line("BBS Calls . . . . . . . .  " + Int32ToText(counts.bbs));
  totals.Line("Incoming Mail Calls . . .  " + Int32ToText(counts.incomingMail));
  totals.Line("Failed Incoming Calls . .  " + Int32ToText(counts.failedIncoming));
  totals.Line("Out Going Mail Calls. . .  " + Int32ToText(counts.outgoingMail));
  totals.Line("Failed Calls. . . . . . .  " + Int32ToText(counts.failedOutgoing));
  log.Close();
  totals.Close();
  failed.Close();
}

}  // namespace talverin::reports
