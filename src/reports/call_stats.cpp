#include "reports/call_stats.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include "common/fs.hpp"
#include "common/line_reader.hpp"
#include "common/text.hpp"
#include "digest/work_files.hpp"

namespace talverin::reports {

namespace {

bool Has(std::string_view text, std::string_view what) {
  return text.find(what) != std::string_view::npos;
}

// The counters are signed 16-bit and wrap as such.
void Count(std::int16_t& counter) {
  counter = static_cast<std::int16_t>(static_cast<std::uint16_t>(counter) + 1u);
}

struct CallCounts {
  std::int16_t bbs = 0;
  std::int16_t incomingMail = 0;
  std::int16_t failedIncoming = 0;
  std::int16_t outgoingMail = 0;
  std::int16_t failedOutgoing = 0;
};

// Callers that are not mailers (people calling the BBS).
void CountBbsCalls(LineReader& log, const digest::LogPeriod& period, CallCounts& counts) {
  digest::SeekPeriodStart(log, period);
  std::string_view line;
  while (log.NextContaining("Incoming", line)) Count(counts.bbs);
}

// Calls this system placed; the failed ones are listed.
void CountOutgoingCalls(LineReader& log, const digest::LogPeriod& period, CallCounts& counts,
                        TextWriter& failed) {
  digest::SeekPeriodStart(log, period);
  std::string_view line;
  std::string calling;
  while (log.NextContaining("Calling", line)) {
    calling.assign(line);
    if (!log.Next(line)) return;
    if (Has(line, "CONNECT")) Count(counts.outgoingMail);
    if (Has(line, "NO CARRIER")) {
      Count(counts.failedOutgoing);
      failed.Line(calling);
    }
  }
}

// Calls this system answered. A connect followed by an "Incoming" line is a
// BBS caller, already counted by CountBbsCalls.
void CountIncomingCalls(LineReader& log, const digest::LogPeriod& period, CallCounts& counts) {
  digest::SeekPeriodStart(log, period);
  std::string_view line;
  while (log.NextContaining("RING", line)) {
    if (!log.Next(line)) return;
    bool connected = Has(line, "CONNECT");
    bool noCarrier = Has(line, "NO CARRIER");
    if (connected && log.Next(line) && !Has(line, "Incoming")) Count(counts.incomingMail);
    if (noCarrier) Count(counts.failedIncoming);
  }
}

}  // namespace

void CountCalls(const digest::LogPeriod& period) {
  if (!PathExists(digest::kLogCopy)) return;
  LineReader log(ResolveCase(digest::kLogCopy));
  TextWriter totals = TextWriter::Create(ResolveCase(digest::kCallCountsFile));
  TextWriter failed = TextWriter::Create(ResolveCase(digest::kFailedCallsFile));

  CallCounts counts;
  CountBbsCalls(log, period, counts);
  CountOutgoingCalls(log, period, counts, failed);
  CountIncomingCalls(log, period, counts);

  totals.Line("BBS Calls . . . . . . . .  " + Int16ToText(counts.bbs));
  totals.Line("Incoming Mail Calls . . .  " + Int16ToText(counts.incomingMail));
  totals.Line("Failed Incoming Calls . .  " + Int16ToText(counts.failedIncoming));
  totals.Line("Out Going Mail Calls. . .  " + Int16ToText(counts.outgoingMail));
  totals.Line("Failed Calls. . . . . . .  " + Int16ToText(counts.failedOutgoing));
  log.Close();
  totals.Close();
  failed.Close();
}

}  // namespace talverin::reports
