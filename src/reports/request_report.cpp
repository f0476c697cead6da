#include "reports/request_report.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "common/datetime.hpp"
#include "common/fs.hpp"
#include "common/line_reader.hpp"
#include "common/mark_search.hpp"
#include "common/text.hpp"
#include "digest/log_fields.hpp"
#include "digest/work_files.hpp"
#include "msgbase/poster.hpp"
#include "reports/download_counters.hpp"

namespace talverin::reports {

namespace {

// A name list is one text of at most 255 characters in which every name is
// followed by this one-character line end; what does not fit is cut off.
constexpr char kNameEnd = '\r';

const std::string kEntryRule(40, '-');

// The line that names the calling system, and none of the other "+" lines.
bool IsSystemLine(std::string_view line) {
  if (line.empty() || line[0] != '+') return false;
  for (std::string_view word : {"Calling", "transfer completed", "Event", "Rescan", "conference mail",
                                "Incoming", "Phone", "Password"}) {
    if (Contains(line, word)) return false;
  }
  return true;
}

bool IsRequestLine(std::string_view line) { return Contains(line, "requested"); }

// The lines the pass looks at outside a request: the request lines, and the
// lines that begin with a date header's mark or a "+".
const MarkSearch kLooked{"requested", digest::kDateHeaderMark, "+"};
constexpr unsigned kAtLineStart = 0b110;

// A file sent, as opposed to the mail packets, bundles, tic files and
// request files that go out in the same session.
bool IsFileSentLine(std::string_view line) {
  if (!Contains(line, "Sent")) return false;
  for (std::string_view mail : {".PKT", ".SU", ".MO", ".TU", ".WE", ".TH", ".FR", ".SA", ".NO", ".TIC", ".REQ"}) {
    if (Contains(line, mail)) return false;
  }
  return true;
}

std::string WithName(std::string_view list, std::string_view name) {
  return Cut255(std::string(list) + std::string(name) + kNameEnd);
}

std::string NameFirst(std::string_view name, std::string_view list) {
  return Cut255(std::string(name) + kNameEnd + std::string(list));
}

// The date text of requests logged before the pass has read a date header
// (the search for the period start passed the header of that day): the
// period start's date, with its weekday as a header shows it.
std::string PeriodStartDateText(const digest::LogPeriod& period) {
  if (period.periodStart <= 0) return period.periodStartDate;
  const LocalTime start = UnpackDos(period.periodStart);
  if (start.month < 1 || start.month > 12 || start.day < 1 || start.day > 31) return period.periodStartDate;
  const std::string weekday = std::string(WeekdayName(start.weekday)).substr(0, 3);
  return weekday + " " + StampText(period.periodStart).substr(0, 9);
}

class RequestPass {
 public:
  RequestPass(LineReader& log, TextWriter& report, TextWriter* requestList, std::string date)
      : log_(log), report_(report), requestList_(requestList), dateText_(std::move(date)) {}

  void Run() {
    std::string_view line;
    // The other lines change nothing: the buffer is searched for these.
    auto next = [&] { return log_.NextWith(kLooked, line, kAtLineStart); };
    bool have = next();
    while (have) {
      if (digest::IsDateHeader(line)) dateText_.assign(digest::HeaderTextIn(line));
      if (IsSystemLine(line)) systemText_.assign(digest::EntryTextIn(line));
      if (!IsRequestLine(line)) {
        have = next();
        continue;
      }
      // The line that ended a group is looked at like any other: it may be
      // the next day's header, the next caller, or a further request.
      have = RequestGroup(line);
    }
  }

 private:
  // From a request line on: further requests, then the files sent. Returns
  // false when the log ended; otherwise `line` is the line that ended the
  // group.
  bool RequestGroup(std::string_view& line) {
    const std::string time = digest::EntryTime(line);
    std::string requested = WithName("", digest::RequestedItem(line));
    while (log_.Next(line)) {
      if (IsRequestLine(line)) {
        requested = WithName(requested, digest::RequestedItem(line));
        continue;
      }
      if (IsFileSentLine(line) && !SentGroup(line, time, requested)) return false;
      // Mail sent to the same caller and the efficiency lines keep the
      // group open.
      if (!Contains(line, "Sent") && !Contains(line, "efficiency")) return true;
    }
    return false;
  }

  // The files sent in answer: one entry. Returns false when the log ended;
  // otherwise `line` is the line that ended the group.
  bool SentGroup(std::string_view& line, const std::string& time, const std::string& requested) {
    std::string sent = WithName("", digest::FileNameOfPath(line));
    ListPath(line);
    bool more = false;
    while ((more = log_.Next(line))) {
      if (IsFileSentLine(line)) {
        // The latest file first.
        sent = NameFirst(digest::FileNameOfPath(line), sent);
        ListPath(line);
        continue;
      }
      if (!Contains(line, "Sent") && !Contains(line, "Eff")) break;
    }
    WriteEntry(time, requested, sent);
    return more;
  }

  void ListPath(std::string_view line) {
    if (requestList_) requestList_->Line(SentFilePath(line));
  }

  void WriteNames(std::string_view list) {
    std::size_t start = 0;
    while (start < list.size()) {
      const std::size_t end = list.find(kNameEnd, start);
      if (end == std::string_view::npos) {
        // A name cut short by the room of the list.
        report_.Line(list.substr(start));
        break;
      }
      report_.Line(list.substr(start, end - start));
      start = end + 1;
    }
    report_.Line("");
  }

  void WriteEntry(const std::string& time, const std::string& requested, const std::string& sent) {
    report_.Line(dateText_ + "    " + time);
    report_.Line(systemText_);
    report_.Line("   ");
    report_.Line("Requested: ");
    WriteNames(requested);
    report_.Line("Sent: ");
    WriteNames(sent);
    report_.Line(" ");
    report_.Line(kEntryRule);
  }

  LineReader& log_;
  TextWriter& report_;
  TextWriter* requestList_;
  std::string dateText_;
  std::string systemText_;
};

}  // namespace

std::string SentFilePath(std::string_view line) {
  const std::string text = Cut255(line);
  int colons = 0;
  for (char c : text) colons += c == ':';
  // The clock time holds the first two colons; a third follows the drive.
  if (colons >= 3) return digest::PathFromDrive(text);
  const std::string trimmed = TrimRight(text);
  const std::size_t blank = trimmed.rfind(' ');
  return blank == std::string::npos ? trimmed : trimmed.substr(blank + 1);
}

void CollectRequests(const RunConfig& config, const digest::LogPeriod& period) {
  std::optional<TextWriter> requestList;
  if (config.filesBbs) requestList.emplace(TextWriter::Create(ResolveCase(digest::kRequestList)));
  TextWriter report = TextWriter::Create(ResolveCase(digest::kRequestLog));
  if (digest::FileExists(digest::kLogCopy)) {
    LineReader log(ResolveCase(digest::kLogCopy));
    digest::SeekPeriodStart(log, period);
    RequestPass(log, report, requestList ? &*requestList : nullptr, PeriodStartDateText(period)).Run();
    log.Close();
  }
  report.Close();
  if (requestList) requestList->Close();
}

void WriteRequestReport(const RunConfig& config, const digest::LogPeriod& period) {
  CollectRequests(config, period);
  PostRequestReport(config);
}

void PostRequestReport(const RunConfig& config) {
  // Posted also when no request was answered: the sysop sees that the
  // report ran.
  msgbase::PostReport(config, config.nodeAddr, config.name, digest::kRequestLog, kRequestSubject);
  digest::RemoveFile(digest::kRequestLog);
  if (config.filesBbs && digest::FileExists(digest::kRequestList)) UpdateDownloadCounters();
}

}  // namespace talverin::reports
