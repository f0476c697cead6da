#include "digest/log_window.hpp"

#include <algorithm>

#include "common/console.hpp"
#include "common/fs.hpp"
#include "common/run_log.hpp"
#include "common/text.hpp"
#include "digest/log_fields.hpp"
#include "digest/work_files.hpp"

namespace talverin::digest {

namespace {

bool HasTime(std::string_view line) { return line.find(':') != std::string_view::npos; }
std::string DateOf(std::string_view line) { return HeaderDate(HeaderText(line)); }
std::string TimeOf(std::string_view line) { return PointTime(EntryTime(line)); }

// The steps that look for the last entry report a missing copy in their own
// colours and spelling.
bool LastEntryCopyPresent() {
  if (FileExists(kLogCopy)) return true;
  WriteCentred(10, kWhite, kBlack, "Cannot locate temporary files");
  WriteRunLogLine("  ERROR - Cannot locate temporary files");
  Warn(std::string("cannot locate temporary files: the log copy ") + kLogCopy + " is missing");
  return false;
}

// What the last-run record says about a period-start text: taken from the
// record, left empty, or to be found in the copy.
enum class StartSource { Record, Empty, Copy };

StartSource StartFromRecord(const RunConfig& config, PackedDateTime& lastRun) {
  std::optional<LastRunRecord> record = ReadLastRunRecord(config);
  if (!record || record->lastRun == 0) return StartSource::Copy;
  lastRun = record->lastRun;
  return lastRun > 0 ? StartSource::Record : StartSource::Empty;
}

PackedDateTime PackStart(const LogPeriod& period) {
  // An empty copy on a first run has no start to pack.
  if (period.periodStartDate.empty()) return 0;
  return PackStampText(period.periodStartDate + "  " + period.periodStartTime);
}

constexpr std::uint64_t kEndWindow = 256 * 1024;
std::uint64_t endWindow = kEndWindow;

std::int64_t CopySize(const LineReader& reader) {
  FileStat st;
  if (Fs().Stat(reader.path(), st) != 0) return -1;
  return st.size;
}

// PointTime (EntryTime (line)) appended to `out`. The usual "hh:mm:ss" is
// copied with its second colon made a point; any other shape goes through
// the general rule. Saves building texts for every entry of a long log.
void AppendEntryTime(std::string& out, std::string_view line) {
  if (line.size() >= 10 && line[4] == ':' && line[7] == ':' && line[2] != ':' && line[3] != ':' &&
      line[5] != ':' && line[6] != ':') {
    out.append(line.substr(2, 8));
    out[out.size() - 3] = '.';
    return;
  }
  out.append(TimeOf(line));
}

// The date in force during the search of SeekPeriodStart.
struct SearchDay {
  std::string date;
  // Whether no entry of this date can reach the period start. PackStampText
  // reads its fields at fixed columns, so with a date of nine characters
  // ("15 Aug 94") the date alone makes the upper half of the stamp and the
  // time the lower half: every stamp of the day lies between the packed
  // date with an empty time and that value with all lower bits set. The
  // entries of days wholly before the period start need not be packed.
  bool before = false;

  void Set(std::string text, PackedDateTime periodStart, std::string& stamp) {
    date = std::move(text);
    before = false;
    if (date.size() != 9) return;
    stamp.assign(date).append("  ");
    before = (PackStampText(stamp) | 0xFFFF) < periodStart;
  }
};

// Moves the reader, after the header of a day wholly before `periodStart`,
// to the next header whose day is not: the next line then read is that
// header. False, at the end of the copy, when there is none. With the
// copy's headers listed, the days passed over are told by their listed
// header lines, and the copy is not read at all until the day that counts.
bool PassDaysBefore(LineReader& reader, PackedDateTime periodStart, std::string& stamp) {
  const LineStartIndex* listed = reader.lineStarts();
  if (listed == nullptr || listed->mark != kDateHeaderMark) return reader.SkipToLineStartingWith(kDateHeaderMark);
  const auto& starts = listed->starts;
  std::size_t k = static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), reader.Position()) -
                                           starts.begin());
  SearchDay day;
  for (; k < starts.size(); ++k) {
    day.Set(DateOf(listed->lines[k]), periodStart, stamp);
    if (day.before) continue;
    reader.Seek(starts[k]);
    return true;
  }
  reader.Seek(listed->size);
  reader.AtEnd();
  return false;
}

// The search of SeekPeriodStart; leaves the reader after the line at which it
// stops. After the first date header every header and every entry gives a
// stamp, its date with its time, and the first stamp at or after the period
// start ends the search. A header starts its day afresh, with no time: the
// time of the day before must not be taken for a time of the new day, or a
// header of the day of the last run would compare as later than the last run
// and the entries of that day before it would be summarised a second time.
void SkipSummarisedEntries(LineReader& reader, PackedDateTime periodStart) {
  std::string_view line;
  std::string stamp;
  stamp.reserve(2 * kMaxLine);
  SearchDay day;
  bool header = false;
  while (reader.Next(line)) {
    if (!IsDateHeader(line)) continue;
    day.Set(DateOf(line), periodStart, stamp);
    header = true;
    break;
  }
  // Without a date header the whole copy has been read: nothing is new.
  if (!header) return;
  while (reader.Next(line)) {
    bool dated = IsDateHeader(line);
    if (dated) {
      day.Set(DateOf(line), periodStart, stamp);
      // Nothing of this day can be new: the search goes straight to the
      // next header that may open a day that is. A daily run over a
      // year-old log then looks at the days before its period only for the
      // "---" that opens each, at the speed of a memory search, or not at
      // all when the copy's headers were listed as it was made.
      if (day.before && !PassDaysBefore(reader, periodStart, stamp)) return;
      if (day.before) continue;
    } else if (day.before || !HasTime(line)) {
      continue;
    }
    stamp.assign(day.date).append("  ");
    if (HasTime(line)) AppendEntryTime(stamp, line);
    if (PackStampText(stamp) >= periodStart) return;
  }
}

// Runs `scan` over the end of the copy: over its last `window` bytes, from
// the first whole line in them, doubling the window until `scan` has found
// what it looks for or the window holds the whole copy. The last entries of
// a log lie near its end, so the steps that want them read a few hundred
// kilobytes of a copy of any size. `scan` (reader, whole) returns whether it
// found its answer; `whole` tells it that it reads from the start of the copy.
template <typename Scan>
void ScanFromEnd(Scan&& scan) {
  LineReader reader = OpenFittedReader(kLogCopy);
  std::int64_t size = CopySize(reader);
  for (std::uint64_t window = endWindow;; window *= 2) {
    bool whole = size < 0 || window >= static_cast<std::uint64_t>(size);
    if (whole) {
      reader.Rewind();
    } else {
      reader.Seek(static_cast<std::uint64_t>(size) - window);
      std::string_view partial;  // the rest of a line that began before the window
      reader.Next(partial);
    }
    if (scan(reader, whole) || whole) return;
  }
}

}  // namespace

LineReader OpenFittedReader(const std::string& path) {
  constexpr std::int64_t kLargest = 1 << 20;
  std::string resolved;
  FileStat st;
  std::int64_t size = ResolveExisting(path, resolved, &st) ? st.size : kLargest;
  return LineReader(resolved, static_cast<std::size_t>(std::clamp<std::int64_t>(size, 1, kLargest)));
}

void SetEndWindowForTesting(std::uint64_t bytes) { endWindow = bytes > 0 ? bytes : kEndWindow; }

void ReportMissingLogCopy() {
  WriteCentred(10, Colours().highlightColour, Colours().alertBackground,
               "Cannot locate temporary files");
  WriteRunLogLine("  ERROR - Cannot Locate Temporary Files");
  Warn(std::string("cannot locate temporary files: the log copy ") + kLogCopy + " is missing");
}

namespace {

// A period-start text taken from the last-run record (characters a to b of
// its stamp), when the record decides it; true when nothing is left to find.
bool StartTextFromRecord(const RunConfig& config, int a, int b, std::string& text) {
  PackedDateTime lastRun = 0;
  switch (StartFromRecord(config, lastRun)) {
    case StartSource::Record:
      text = Trim(Chars(StampText(lastRun), a, b));
      return true;
    case StartSource::Empty:
      return true;
    case StartSource::Copy:
      break;
  }
  return false;
}

// The copy opened for a period-start search; nothing, after saying so, when
// the copy is missing.
std::optional<LineReader> OpenCopyForStartSearch() {
  if (!FileExists(kLogCopy)) {
    ReportMissingLogCopy();
    return std::nullopt;
  }
  return OpenFittedReader(kLogCopy);
}

}  // namespace

void FindPeriodStartDate(const RunConfig& config, LogPeriod& period) {
  if (StartTextFromRecord(config, 1, 9, period.periodStartDate)) return;
  std::optional<LineReader> reader = OpenCopyForStartSearch();
  if (!reader) return;
  std::string_view line;
  while (reader->Next(line)) {
    if (!IsDateHeader(line)) continue;
    // The date in force at the first entry after the first header: further
    // headers before that entry replace it.
    period.periodStartDate = DateOf(line);
    while (reader->Next(line)) {
      if (IsDateHeader(line)) period.periodStartDate = DateOf(line);
      if (HasTime(line)) return;
    }
    return;
  }
}

void FindPeriodStartTime(const RunConfig& config, LogPeriod& period) {
  // The time part of a stamp holds no blanks, so trimming leaves it whole.
  if (StartTextFromRecord(config, 12, 19, period.periodStartTime)) return;
  std::optional<LineReader> reader = OpenCopyForStartSearch();
  if (!reader) return;
  std::string_view line;
  while (reader->Next(line)) {
    if (!HasTime(line)) continue;
    period.periodStartTime = TimeOf(line);
    return;
  }
}

void FindLastEntryDate(const RunConfig&, LogPeriod& period) {
  if (!LastEntryCopyPresent()) return;
  // Read from the start, the copy is a run of headers each followed by lines
  // up to the next entry (not examined for headers); the date of the last
  // header so followed is the answer. Read from inside the copy, the state
  // is known only after an entry that is not a header, which ends any such
  // run: the search starts there.
  ScanFromEnd([&](LineReader& reader, bool whole) {
    std::string_view line;
    bool known = whole;
    bool found = false;
    std::string answer;
    while (reader.Next(line)) {
      if (!known) {
        known = HasTime(line) && !IsDateHeader(line);
        continue;
      }
      if (!IsDateHeader(line)) continue;
      std::string date = DateOf(line);
      while (reader.Next(line)) {
        if (!HasTime(line)) continue;
        answer = std::move(date);
        found = true;
        break;
      }
    }
    if (found) period.lastEntryDate = std::move(answer);
    return found;
  });
}

void FindLastEntryTime(const RunConfig&, LogPeriod& period) {
  if (!LastEntryCopyPresent()) return;
  ScanFromEnd([&](LineReader& reader, bool) {
    std::string_view line;
    // The time is taken from columns 3 to 10 only; keeping the first ten
    // bytes of the latest entry saves building a text for every entry.
    std::string latest;
    bool found = false;
    while (reader.Next(line)) {
      if (!HasTime(line)) continue;
      latest.assign(line.substr(0, 10));
      found = true;
    }
    if (found) period.lastEntryTime = TimeOf(latest);
    return found;
  });
}

void LoadPeriod(const RunConfig& config, LogPeriod& period) {
  std::optional<LastRunRecord> record = ReadLastRunRecord(config);
  period.hasLastRun = record.has_value();
  if (!record) {
    period.periodStart = PackStart(period);
    period.accumulationStart = period.periodStart;
    period.carriedCost = 0;
    return;
  }
  period.periodStart = record->lastRun;
  period.accumulationStart = record->accumulatedSince;
  period.carriedCost = record->accumulatedCost;
  if (period.periodStart == 0) period.periodStart = PackStart(period);
  if (period.accumulationStart == 0) period.accumulationStart = period.periodStart;
}

void SeekPeriodStart(LineReader& reader, const LogPeriod& period) {
  reader.Rewind();
  // Without a last-run file every line of the copy is new.
  if (!period.hasLastRun) return;
  if (period.startOffset >= 0 && period.startOffsetCopySize == CopySize(reader) &&
      period.startOffsetPeriodStart == period.periodStart) {
    reader.Seek(static_cast<std::uint64_t>(period.startOffset));
    return;
  }
  SkipSummarisedEntries(reader, period.periodStart);
  // Settles a line end split over a buffer refill, so that the position is
  // that of the next line.
  reader.AtEnd();
}

void FindPeriodStartOffset(LogPeriod& period) {
  if (!period.hasLastRun || !FileExists(kLogCopy)) return;
  // With the headers listed, the search reads the header of each day it
  // passes over and little more: a page at a time, not a mebibyte (a year's
  // log has a few thousand headers).
  constexpr std::size_t kListedBuffer = 4096;
  LineReader reader = period.copyHeaders.complete ? LineReader(ResolveCase(kLogCopy), kListedBuffer)
                                                  : OpenFittedReader(kLogCopy);
  reader.UseLineStarts(period.copyHeaders);
  period.startOffset = -1;
  SeekPeriodStart(reader, period);
  period.startOffset = static_cast<std::int64_t>(reader.Position());
  period.startOffsetCopySize = CopySize(reader);
  period.startOffsetPeriodStart = period.periodStart;
  reader.Close();
}

}  // namespace talverin::digest
