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
#include "reports/list_parts.hpp"

namespace talverin::reports {

namespace {

bool Has(std::string_view text, std::string_view what) {
  return text.find(what) != std::string_view::npos;
}

// A busy node's first run counts far more than 32767 calls of a kind: the
// counters are 32-bit, so the summary never shows a count that went
// negative.
void Count(std::int32_t& counter) { counter = CheckedAdd32(counter, 1); }

const MarkSearch kMarks{"Incoming", "Calling", "RING"};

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
template <typename Out>
class CallCounting {
 public:
  explicit CallCounting(Out& failed) : failed_(failed) {}

  // Every line from the reader's place to its end.
  void TakeAll(LineReader& log) {
    std::string_view line;
    while (WantsTheNextLine() ? log.Next(line) : log.NextWith(kMarks, line)) Take(line);
  }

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

  Out& failed_;
  bool afterCalling_ = false;
  std::string calling_;
  Ring ring_ = Ring::kNone;
};

// After a line that holds none of "Calling", "RING" and "CONNECT" no kind
// of call waits for a further line, whatever came before: a long period
// read in parts (reports/list_parts.hpp) is cut after the first such line
// past each megabyte, and each part is counted on its own; the counts are
// summed and the failed calls listed in the parts' order.
std::uint64_t AfterAQuietLine(LineReader& reader, std::uint64_t from) {
  reader.Seek(from);
  std::string_view line;
  while (reader.Next(line)) {
    if (!Has(line, "Calling") && !Has(line, "RING") && !Has(line, "CONNECT")) break;
  }
  return reader.Position();
}

struct PartCounts {
  CallCounts counts;
  TextBlock failed;
};

void Add(CallCounts& sum, const CallCounts& part) {
  sum.bbs = CheckedAdd32(sum.bbs, part.bbs);
  sum.incomingMail = CheckedAdd32(sum.incomingMail, part.incomingMail);
  sum.failedIncoming = CheckedAdd32(sum.failedIncoming, part.failedIncoming);
  sum.outgoingMail = CheckedAdd32(sum.outgoingMail, part.outgoingMail);
  sum.failedOutgoing = CheckedAdd32(sum.failedOutgoing, part.failedOutgoing);
}

// False, with nothing read or written, where the period is to be read whole.
bool CountInParts(LineReader& log, CallCounts& counts, TextWriter& failed) {
  return ReadInParts<PartCounts>(
      log.path(), log.Position(), AfterAQuietLine,
      [](LineReader& part, PartCounts& result) {
        result.failed.text.clear();
        CallCounting<TextBlock> counting(result.failed);
        counting.TakeAll(part);
        result.counts = counting.counts;
      },
      [&](const PartCounts& part) {
        Add(counts, part.counts);
        failed.Raw(part.failed.text);
      });
}

}  // namespace

void CountCalls(const digest::LogPeriod& period) {
  if (!PathExists(digest::kLogCopy)) return;
  LineReader log(ResolveCase(digest::kLogCopy));
  TextWriter totals = TextWriter::Create(ResolveCase(digest::kCallCountsFile));
  TextWriter failed = TextWriter::Create(ResolveCase(digest::kFailedCallsFile));

  digest::SeekPeriodStart(log, period);
  CallCounts counts;
  if (!CountInParts(log, counts, failed)) {
    CallCounting<TextWriter> counting(failed);
    counting.TakeAll(log);
    counts = counting.counts;
  }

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
