// A whole log-digestion pass over any bytes: steps 3 to 23 of a normal run on
// a log copy (and a last-run file) made from the input. Besides what the
// sanitizers catch, it stops when the quick readings of the end of the copy
// or the search for the period start differ from a plain reading of the copy
// line by line, or when a record file holds anything but whole records.
//
// Input: byte 0 chooses the last-run file (its value mod 4) and the first
// window of the readings of the end of the copy (16 bytes to 512 KiB, from
// the rest of the byte), so that small copies reach the window logic:
//   0  none: a first run;
//   1  a record made of the next 12 bytes;
//   2  a record whose lastRun is PackStampText of the next 19 bytes;
//   3  a file of (byte 1 mod 12) bytes from byte 2 on: too short, which must
//      end the run with a read past the end.
// The rest of the input is the log copy.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/datetime.hpp"
#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "common/line_reader.hpp"
#include "common/screen.hpp"
#include "digest/log_window.hpp"
#include "digest/transfers.hpp"
#include "digest/work_files.hpp"
#include "reports/mail_totals.hpp"

namespace {

using namespace talverin;
using namespace talverin::digest;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void Write(const char* name, std::string_view bytes) {
  File f = File::Create(name);
  f.WriteAll(bytes);
  f.Close();
}

// ---- The plain readings ----------------------------------------------------------

std::string PlainDate(std::string_view line) {
  std::string text(line.size() > 12 ? line.substr(12) : std::string_view());
  while (!text.empty() && text.back() == ' ') text.pop_back();
  std::size_t b = text.find_first_not_of(' ');
  text = b == std::string::npos ? "" : text.substr(b);
  return text.size() > 4 ? text.substr(4) : "";
}

std::string PlainTime(std::string_view line) {
  std::string t(line.size() > 2 ? line.substr(2, 8) : std::string_view());
  if (t.empty()) return t;
  std::size_t n = t.size() - 1;
  int seen = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == ':' && ++seen == 2) {
      n = i;
      break;
    }
  }
  t[n] = '.';
  return t;
}

bool Has(std::string_view line, std::string_view what) { return line.find(what) != std::string_view::npos; }

void CheckAgainstPlainReading(const LogPeriod& period) {
  LineReader reader = OpenFittedReader(kLogCopy);
  std::string_view line;
  std::string lastDate, lastTime;
  while (reader.Next(line)) {
    if (!line.starts_with("---")) continue;
    std::string date = PlainDate(line);
    while (reader.Next(line)) {
      if (!Has(line, ":")) continue;
      lastDate = date;
      break;
    }
  }
  reader.Rewind();
  while (reader.Next(line)) {
    if (Has(line, ":")) lastTime = PlainTime(line);
  }
  Check(period.lastEntryDate == lastDate);
  Check(period.lastEntryTime == lastTime);
  if (!period.hasLastRun) return;

  reader.Rewind();
  std::string date;
  bool header = false;
  while (!header && reader.Next(line)) {
    if (!line.starts_with("---")) continue;
    date = PlainDate(line);
    header = true;
  }
  while (header && reader.Next(line)) {
    bool dated = line.starts_with("---");
    bool timed = Has(line, ":");
    if (!dated && !timed) continue;
    if (dated) date = PlainDate(line);
    if (PackStampText(date + "  " + (timed ? PlainTime(line) : "")) >= period.periodStart) break;
  }
  reader.AtEnd();
  Check(period.startOffset == static_cast<std::int64_t>(reader.Position()));
}

void CheckRecords(const char* name) {
  if (!PathExists(name)) return;
  std::string bytes = ReadWholeFile(name);
  Check(bytes.size() % kTransferRecordSize == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char dir[] = "/tmp/talverin-fuzz-XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) std::abort();
  static MemoryScreen screen;
  SetScreen(&screen);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  int mode = static_cast<std::uint8_t>(input[0]) % 4;
  SetEndWindowForTesting(std::uint64_t{16} << (static_cast<std::uint8_t>(input[0]) / 4 % 16));
  input.remove_prefix(1);
  RunConfig config;
  config.configFile = "TALVERIN.CFG";
  std::string lastRunFile = LastRunFileName(config);
  std::remove(lastRunFile.c_str());
  if (mode == 1) {
    std::string record(input.substr(0, 12));
    record.resize(12, '\0');
    Write(lastRunFile.c_str(), record);
    input.remove_prefix(std::min<std::size_t>(12, input.size()));
  } else if (mode == 2) {
    Bytes record = EncodeLastRunRecord({PackStampText(input.substr(0, 19)), 0, 0});
    Write(lastRunFile.c_str(), as_view(record));
    input.remove_prefix(std::min<std::size_t>(19, input.size()));
  } else if (mode == 3) {
    std::size_t n = input.empty() ? 0 : static_cast<std::uint8_t>(input[0]) % 12;
    input.remove_prefix(std::min<std::size_t>(1, input.size()));
    n = std::min(n, input.size());
    Write(lastRunFile.c_str(), input.substr(0, n));
    input.remove_prefix(n);
  }
  Write(kLogCopy, input);

  LogPeriod period;
  try {
    FindPeriodStartDate(config, period);
    FindPeriodStartTime(config, period);
    FindLastEntryDate(config, period);
    FindLastEntryTime(config, period);
    LoadPeriod(config, period);
    FindPeriodStartOffset(period);
    for (Direction d : {Direction::Sent, Direction::Rcvd}) {
      CollectTransfers(d, period);
      CheckRecords(RecordFileName(d));
      const char* list = d == Direction::Sent ? kSentList : kRcvdList;
      WriteTransferList(RecordFileName(d), list);
      SortTextFile(list, "$$.$$");
      RemoveFile(list);
      CopyWholeFile("$$.$$", list);
      RemoveFile("$$.$$");
    }
    reports::MailTotals(kRcvdList, kMailReceivedTotals);
    reports::MailTotals(kSentList, kMailSentTotals);
    reports::FileList(kRcvdList, kFilesReceivedList);
    reports::FileList(kSentList, kFilesSentList);
  } catch (const FileError& e) {
    // Only a last-run file too short for its record may end the run.
    Check(mode == 3 && e.code() == kReadPastEnd);
    return 0;
  }
  Check(mode != 3);
  CheckAgainstPlainReading(period);
  return 0;
}
