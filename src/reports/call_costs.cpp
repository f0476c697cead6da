#include "reports/call_costs.hpp"

#include <optional>

#include "common/bytes.hpp"
#include "common/commit.hpp"
#include "common/console.hpp"
#include "common/fs.hpp"
#include "common/line_reader.hpp"
#include "common/mark_search.hpp"
#include "common/money.hpp"
#include "common/replacement.hpp"
#include "common/run_log.hpp"
#include "common/text.hpp"
#include "digest/binkd_log.hpp"
#include "digest/log_fields.hpp"
#include "digest/work_files.hpp"
#include "reports/cost_table.hpp"

namespace talverin::reports {

namespace {

bool Has(std::string_view text, std::string_view what) {
  return text.find(what) != std::string_view::npos;
}

// Money and counts wrap as signed 32-bit numbers do; the sums are made in
// unsigned arithmetic, where wrapping is defined, and converted back.
std::int32_t Add32(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// The cost table, read at the first number that is looked up. Without a
// COSTFILE line every call is free (a system that pays for no call) and
// nothing is said; a configured table that cannot be used is reported once,
// and every call is then free as well.
class Rates {
 public:
  explicit Rates(const RunConfig& config) : config_(config) {}

  std::int32_t For(std::string_view number) {
    if (!table_) Load();
    return TextToInt32(CostForNumber(*table_, number));
  }

 private:
  void Load() {
    table_ = LoadCostTable(config_.costFile);
    if (table_->usable() || config_.costFile.empty()) return;
    std::string text = "ERROR - Cannot use cost file " + config_.costFile;
    WriteCentred(10, kWhite, kBlack, text);
    WriteRunLogLine("  " + text);
    Warn("cannot use cost file " + config_.costFile +
         ": it is missing, empty or has no dial or cost line; every call counts as free");
  }

  const RunConfig& config_;
  std::optional<CostTable> table_;
};

// The long-distance call log of the run. Within a run's commit the entries
// go into a copy of the log that the commit puts in its place, so that a run
// that ends early has added none of them; outside one (the passes' own tests)
// they are appended as the calls are priced.
class LdCallsLog {
 public:
  void Add(std::string_view dateHeader, std::string_view callingLine) {
    if (path_.empty()) {
      // A link of the sysop's own is extended where it points; a
      // stranger's link is refused.
      if (CommitIsOpen()) extended_.emplace(FileReplacement::CopyOf(target_));
      path_ = extended_ ? extended_->path() : target_;
    }
    TextWriter writer = TextWriter::Append(path_);
    writer.Line(dateHeader);
    writer.Line(std::string("   ").append(callingLine));
    writer.Line(" ");
    writer.Close();
  }

  void Close() {
    if (extended_) extended_->Commit();
  }

 private:
  std::string target_ = ResolveCase(digest::kLongDistanceLog);
  std::optional<FileReplacement> extended_;
  std::string path_;
};

// Word 2 of the ACOST line of CALLCOST.$$$; 0 when there is no such file or
// line.
std::int32_t AccumulatedCostOfRun() {
  if (!PathExists(digest::kCallCostFile)) return 0;
  LineReader reader(ResolveCase(digest::kCallCostFile), 1 << 16);
  std::string_view line;
  while (reader.Next(line)) {
    if (Has(line, "ACOST")) return TextToInt32(NthWord(line, 2));
  }
  return 0;
}

}  // namespace

std::string CallLine(std::string_view node, std::int32_t cost) {
  std::string line = node.size() < 20 ? LeftJustify(node, 20) : std::string(node).append(" ");
  line += LeftJustify(Int32ToText(cost), 12);
  line += RightJustify(MoneyText(cost), 10);
  return line;
}

std::int32_t CallCost(std::int32_t seconds, std::int32_t rate) {
  if (seconds < 0) seconds = 0;
  std::uint32_t minutes = static_cast<std::uint32_t>(seconds / 60 + (seconds % 60 != 0 ? 1 : 0));
  return static_cast<std::int32_t>(minutes * static_cast<std::uint32_t>(rate));
}

void PriceCalls(const RunConfig& config, const digest::LogPeriod& period) {
  if (!PathExists(digest::kLogCopy)) return;
  LineReader log(ResolveCase(digest::kLogCopy));
  digest::SeekPeriodStart(log, period);
  TextWriter out = TextWriter::Create(ResolveCase(digest::kCallCostFile));
  Rates rates(config);
  LdCallsLog ldCalls;

  // The calls of the day in which the period starts come before any date
  // header that this pass reads; they carry the period's start date.
  std::string dateHeader = period.periodStartDate;
  std::int32_t dailyTotal = 0;
  std::string calling;
  std::string_view line;
  // Only the date headers and the "Calling" lines are looked at.
  static const MarkSearch kCallingOrHeader{"Calling", digest::kDateHeaderMark};
  constexpr unsigned kHeaderAtLineStart = 0b10;
  static const MarkSearch kCompleted{"Mail transfer completed"};
  while (log.NextWith(kCallingOrHeader, line, kHeaderAtLineStart)) {
    if (digest::IsDateHeader(line)) dateHeader.assign(digest::HeaderTextIn(line));
    if (!Has(line, "Calling")) continue;
    calling.assign(line);
    // The line after "Calling" tells whether the call connected and is not
    // looked at for anything else.
    if (!log.Next(line)) break;
    if (!Has(line, "CONNECT")) continue;

    // A call over binkp costs nothing: the cost table is not consulted.
    const std::string_view number = digest::AfterLastCommaIn(calling);
    if (number == digest::kBinkpNumber) continue;
    std::int32_t rate = rates.For(number);
    if (rate <= 0) continue;
    if (config.ldLog) ldCalls.Add(dateHeader, calling);

    // A call that never shows its completion takes the next one further
    // down; the lines in between are not looked at.
    if (!log.NextWith(kCompleted, line)) break;

    std::int32_t seconds = ClockDifference(digest::EntryTimeIn(calling), digest::EntryTimeIn(line));
    const std::string callLine = CallLine(digest::BetweenCommasIn(calling), CallCost(seconds, rate));
    out.Line(callLine);
    // The daily total is what the readers of the file will find as word 2.
    dailyTotal = Add32(dailyTotal, TextToInt32(NthWordOf(callLine, 2)));
  }
  log.Close();
  ldCalls.Close();

  out.Line("ACOST  " + Int32ToText(Add32(dailyTotal, period.carriedCost)));
  out.Line("DAILYTOTAL " + Int32ToText(dailyTotal));
  out.Close();
}

void SaveLastRun(const RunConfig& config, const digest::LogPeriod& period) {
  digest::LastRunRecord record;
  // A copy without any dated entry moves the boundary nowhere.
  if (period.lastEntryDate.empty() || period.lastEntryTime.empty()) {
    record.lastRun = period.periodStart;
  } else {
    record.lastRun = PackStampText(period.lastEntryDate + "  " + period.lastEntryTime);
  }
  record.accumulatedSince = period.accumulationStart;
  record.accumulatedCost = AccumulatedCostOfRun();
  ReplaceFileAtomically(ResolveCase(digest::LastRunFileName(config)),
                        as_view(digest::EncodeLastRunRecord(record)));
}

}  // namespace talverin::reports
