#include "reports/call_costs.hpp"

#include <charconv>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/bytes.hpp"
#include "common/commit.hpp"
#include "common/console.hpp"
#include "common/file_error.hpp"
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
#include "reports/list_parts.hpp"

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

  // Reads the table now where that tells nothing (there is none, or it is
  // usable): true when it did, and For() then only reads it. A table that
  // cannot be read is left to the first call priced, which ends the run
  // with the error there.
  bool LoadedQuietly() {
    if (table_) return true;
    if (config_.costFile.empty()) {
      Load();
      return true;
    }
    try {
      CostTable table = LoadCostTable(config_.costFile);
      if (!table.usable()) return false;
      table_ = std::move(table);
      return true;
    } catch (const FileError&) {
      return false;
    }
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
  // A first run's file holds a line for every call of a year, and the
  // sorted ACOST line comes near its end: the buffer is searched for it.
  LineReader reader(ResolveCase(digest::kCallCostFile));
  std::string_view line;
  if (reader.NextContaining("ACOST", line)) return TextToInt32(NthWord(line, 2));
  return 0;
}

// Where the pricing writes: a whole pass into CALLCOST.$$$ and the
// long-distance log as it goes.
struct WriterOut {
  TextWriter& out;
  LdCallsLog* ldCalls;

  void Call(std::string_view callLine) { out.Line(callLine); }
  void LdCall(const std::string* date, std::string_view calling) {
    if (ldCalls != nullptr) ldCalls->Add(*date, calling);
  }
};

// The same kept in memory for a part of the period read beside others; a
// call priced before the part reads a date header takes the date the parts
// before end with, filled in where the part is taken.
struct PartOut {
  struct LdEntry {
    std::optional<std::string> date;
    std::string calling;
  };
  TextBlock calls;
  std::vector<LdEntry> ldCalls;
  bool listing = false;  // of the long-distance calls
  std::int32_t dailyTotal = 0;
  std::optional<std::string> dateAtEnd;

  void Empty() {
    calls.text.clear();
    ldCalls.clear();
    dailyTotal = 0;
    dateAtEnd.reset();
  }
  void Call(std::string_view callLine) { calls.Line(callLine); }
  void LdCall(const std::string* date, std::string_view calling) {
    if (!listing) return;
    ldCalls.push_back({date != nullptr ? std::optional(*date) : std::nullopt, std::string(calling)});
  }
};

// Only the date headers and the "Calling" lines are looked at.
const MarkSearch kCallingOrHeader{"Calling", digest::kDateHeaderMark};
constexpr unsigned kHeaderAtLineStart = 0b10;
const MarkSearch kCompleted{"Mail transfer completed"};

template <typename Out>
class Pricing {
 public:
  // With no `date` (a part read beside others) the date in force is not
  // known until the pass reads a header.
  Pricing(Rates& rates, Out& out, std::optional<std::string> date)
      : rates_(rates), out_(out), dateKnown_(date.has_value()) {
    if (date) dateHeader_ = std::move(*date);
  }

  void Run(LineReader& log) {
    std::string_view line;
    while (log.NextWith(kCallingOrHeader, line, kHeaderAtLineStart)) {
      if (digest::IsDateHeader(line)) {
        dateHeader_.assign(digest::HeaderTextIn(line));
        dateKnown_ = true;
      }
      if (!Has(line, "Calling")) continue;
      calling_.assign(line);
      // The line after "Calling" tells whether the call connected and is not
      // looked at for anything else.
      if (!log.Next(line)) break;
      if (!Has(line, "CONNECT")) continue;

      // A call over binkp costs nothing: the cost table is not consulted.
      const std::string_view number = digest::AfterLastCommaIn(calling_);
      if (number == digest::kBinkpNumber) continue;
      std::int32_t rate = RateFor(number);
      if (rate <= 0) continue;
      out_.LdCall(dateKnown_ ? &dateHeader_ : nullptr, calling_);

      // A call that never shows its completion takes the next one further
      // down; the lines in between are not looked at.
      if (!log.NextWith(kCompleted, line)) break;

      std::int32_t seconds = ClockDifference(digest::EntryTimeIn(calling_), digest::EntryTimeIn(line));
      callLine_.clear();
      AppendCallLine(callLine_, digest::BetweenCommasIn(calling_), CallCost(seconds, rate));
      out_.Call(callLine_);
      // The daily total is what the readers of the file will find as word 2.
      dailyTotal_ = Add32(dailyTotal_, TextToInt32(NthWordOf(callLine_, 2)));
    }
  }

  std::int32_t dailyTotal() const { return dailyTotal_; }

 private:
  // The rate of a number, looked up in the table once per pass: a busy
  // node calls the same few numbers all year.
  std::int32_t RateFor(std::string_view number) {
    key_.assign(number);
    if (const auto known = ratesSeen_.find(key_); known != ratesSeen_.end()) return known->second;
    const std::int32_t rate = rates_.For(number);
    ratesSeen_.emplace(key_, rate);
    return rate;
  }

 public:
  std::optional<std::string> DateAtEnd() const { return dateKnown_ ? std::optional(dateHeader_) : std::nullopt; }

 private:
  Rates& rates_;
  Out& out_;
  std::string dateHeader_;
  bool dateKnown_;
  std::string calling_;
  std::string callLine_;
  std::string key_;
  std::unordered_map<std::string, std::int32_t> ratesSeen_;
  std::int32_t dailyTotal_ = 0;
};

// After a line that completes a call and neither places nor connects one,
// no call waits for a further line, whatever came before: a long period
// read in parts (reports/list_parts.hpp) is cut after the first such line
// past each megabyte. The call lines and the long-distance calls go out in
// the parts' order, the daily totals are summed.
std::uint64_t AfterACompletedCall(LineReader& reader, std::uint64_t from) {
  reader.Seek(from);
  std::string_view line;
  while (reader.Next(line)) {
    if (Has(line, "Mail transfer completed") && !Has(line, "Calling") && !Has(line, "CONNECT")) break;
  }
  return reader.Position();
}

// False, with nothing read or written, where the period is to be read
// whole: also where the cost table has something to tell at the first call
// priced, which a run of one pass tells there.
bool PriceInParts(LineReader& log, Rates& rates, TextWriter& out, LdCallsLog* ldCalls, const std::string& startDate,
                  std::int32_t& dailyTotal) {
  if (!InParts() || !rates.LoadedQuietly()) return false;
  std::string date = startDate;
  return ReadInParts<PartOut>(
      log.path(), log.Position(), AfterACompletedCall,
      [&rates, listing = ldCalls != nullptr](LineReader& reader, PartOut& part) {
        part.Empty();
        part.listing = listing;
        Pricing<PartOut> pricing(rates, part, std::nullopt);
        pricing.Run(reader);
        part.dailyTotal = pricing.dailyTotal();
        part.dateAtEnd = pricing.DateAtEnd();
      },
      [&](const PartOut& part) {
        // Each call goes into the long-distance log before its call line is
        // written, as one reading writes them.
        for (const PartOut::LdEntry& call : part.ldCalls) ldCalls->Add(call.date ? *call.date : date, call.calling);
        out.Raw(part.calls.text);
        dailyTotal = Add32(dailyTotal, part.dailyTotal);
        if (part.dateAtEnd) date = *part.dateAtEnd;
      });
}

}  // namespace

std::string CallLine(std::string_view node, std::int32_t cost) {
  std::string line;
  AppendCallLine(line, node, cost);
  return line;
}

void AppendCallLine(std::string& line, std::string_view node, std::int32_t cost) {
  if (node.size() < 20) {
    AppendLeftJustified(line, node, 20);
  } else {
    line.append(node).push_back(' ');
  }
  char digits[16];
  const char* end = std::to_chars(digits, digits + sizeof digits, cost).ptr;
  AppendLeftJustified(line, std::string_view(digits, static_cast<std::size_t>(end - digits)), 12);
  AppendRightJustified(line, MoneyText(cost), 10);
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
  std::int32_t dailyTotal = 0;
  if (!PriceInParts(log, rates, out, config.ldLog ? &ldCalls : nullptr, period.periodStartDate, dailyTotal)) {
    WriterOut priced{out, config.ldLog ? &ldCalls : nullptr};
    Pricing<WriterOut> pricing(rates, priced, period.periodStartDate);
    pricing.Run(log);
    dailyTotal = pricing.dailyTotal();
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
