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

// The words of the "+" lines that do not name the calling system, looked
// for in one reading of the line: most lines of a busy log begin with "+".
const MarkSearch kNotSystem{"Calling", "transfer completed", "Event", "Rescan", "conference mail",
                            "Incoming", "Phone", "Password"};

// The line that names the calling system, and none of the other "+" lines;
// `readablePast` bytes after the line may be read too.
bool IsSystemLine(std::string_view line, std::size_t readablePast) {
  if (line.empty() || line[0] != '+') return false;
  // Most "+" lines of a busy log are of a few kinds whose word begins the
  // text: those are told by it at once.
  const std::string_view text = digest::EntryTextIn(line);
  if (!text.empty()) {
    switch (text[0]) {
      case 'M': if (text.starts_with("Mail transfer completed")) return false; break;
      case 'C': if (text.starts_with("Calling")) return false; break;
      case 'P': if (text.starts_with("Password")) return false; break;
      case 'I': if (text.starts_with("Incoming")) return false; break;
      default: break;
    }
  }
  return kNotSystem.Find(line.data(), 0, line.size(), nullptr, line.size() + readablePast) == line.size();
}

// Whether a line holds "requested": looked for at each of the line's "q"s,
// a letter few lines hold.
bool IsRequestLine(std::string_view line) {
  for (std::size_t q = line.find('q', 2); q != std::string_view::npos; q = line.find('q', q + 1)) {
    if (line.substr(q - 2).starts_with("requested")) return true;
  }
  return false;
}

// The lines the pass looks at outside a request: the request lines, and the
// lines that begin with a date header's mark or a "+".
const MarkSearch kLooked{"requested", digest::kDateHeaderMark, "+"};
constexpr unsigned kAtLineStart = 0b110;

// Whether a line holds one of the endings of the mail packets, bundles,
// tic files and request files that go out in a session: ".PKT", ".SU",
// ".MO", ".TU", ".WE", ".TH", ".FR", ".SA", ".NO", ".TIC" or ".REQ". Each
// begins with a dot, and a line holds few dots: what follows each is
// compared with the endings.
bool HasMailEnding(std::string_view line) {
  static constexpr std::string_view kAfterDot[] = {"PKT", "SU", "MO", "TU", "WE", "TH", "FR", "SA", "NO", "TIC", "REQ"};
  for (std::size_t dot = line.find('.'); dot != std::string_view::npos; dot = line.find('.', dot + 1)) {
    const std::string_view after = line.substr(dot + 1);
    for (const std::string_view ending : kAfterDot) {
      if (after.starts_with(ending)) return true;
    }
  }
  return false;
}

// A file sent, as opposed to the mail that goes out in the same session;
// `sent` tells whether the line holds "Sent".
bool IsFileSentLine(std::string_view line, bool sent) { return sent && !HasMailEnding(line); }

// A name added to the end of a name list, or put first in it.
void AddName(std::string& list, std::string_view name) {
  list.append(name).push_back(kNameEnd);
  if (list.size() > kMaxLine) list.resize(kMaxLine);
}

void PutNameFirst(std::string& list, std::string_view name, std::string& scratch) {
  scratch.assign(name).push_back(kNameEnd);
  scratch.append(list, 0, kMaxLine - std::min(kMaxLine, scratch.size()));
  if (scratch.size() > kMaxLine) scratch.resize(kMaxLine);
  list.swap(scratch);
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
      if (IsSystemLine(line, log_.ReadablePast(line))) systemText_.assign(digest::EntryTextIn(line));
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
    time_.assign(digest::EntryTimeIn(line));
    requested_.clear();
    AddName(requested_, digest::RequestedItemIn(line));
    while (log_.Next(line)) {
      if (IsRequestLine(line)) {
        AddName(requested_, digest::RequestedItemIn(line));
        continue;
      }
      bool sent = Contains(line, "Sent");
      if (IsFileSentLine(line, sent)) {
        if (!SentGroup(line)) return false;
        sent = Contains(line, "Sent");
      }
      // Mail sent to the same caller and the efficiency lines keep the
      // group open.
      if (!sent && !Contains(line, "efficiency")) return true;
    }
    return false;
  }

  // The files sent in answer: one entry. Returns false when the log ended;
  // otherwise `line` is the line that ended the group.
  bool SentGroup(std::string_view& line) {
    sent_.clear();
    AddName(sent_, digest::FileNameIn(line));
    ListPath(line);
    bool more = false;
    while ((more = log_.Next(line))) {
      const bool sent = Contains(line, "Sent");
      if (IsFileSentLine(line, sent)) {
        // The latest file first.
        PutNameFirst(sent_, digest::FileNameIn(line), scratch_);
        ListPath(line);
        continue;
      }
      if (!sent && !Contains(line, "Eff")) break;
    }
    WriteEntry();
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

  void WriteEntry() {
    scratch_.assign(dateText_).append("    ").append(time_);
    report_.Line(scratch_);
    report_.Line(systemText_);
    report_.Line("   ");
    report_.Line("Requested: ");
    WriteNames(requested_);
    report_.Line("Sent: ");
    WriteNames(sent_);
    report_.Line(" ");
    report_.Line(kEntryRule);
  }

  LineReader& log_;
  TextWriter& report_;
  TextWriter* requestList_;
  std::string dateText_;
  std::string systemText_;
  // The request group being read: its time and its name lists.
  std::string time_;
  std::string requested_;
  std::string sent_;
  std::string scratch_;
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
