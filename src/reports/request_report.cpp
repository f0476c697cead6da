#include "reports/request_report.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
#include "reports/list_parts.hpp"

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

// Where the pass writes its entries and the paths of the files sent: a
// whole pass into the report's writer and the request list's.
struct WriterOut {
  TextWriter& report;
  TextWriter* requestList;

  void Line(std::string_view text) { report.Line(text); }
  bool Listing() const { return requestList != nullptr; }
  void Path(std::string_view path) { requestList->Line(path); }
  // An entry's first two lines: its date and time, and the caller.
  void Head(const std::string* date, std::string_view time, const std::string* system) {
    std::string line = *date;
    report.Line(line.append("    ").append(time));
    report.Line(*system);
  }
};

// The same kept in memory for a part of the period read beside others. The
// date and the caller in force where the part begins are those the parts
// before it end with: an entry made before the part reads a header or a
// caller's line leaves a place for them, filled in where the part is taken.
struct PartOut {
  struct Open {
    std::size_t at;  // in `text`
    bool date;       // the date text, or else the caller's text
  };
  std::string text;   // the report's lines
  std::string paths;  // the request list's lines
  std::vector<Open> opens;
  bool listing = false;
  std::optional<std::string> dateAtEnd, systemAtEnd;  // as the part ends them, when it reads them

  void Empty() {
    text.clear();
    paths.clear();
    opens.clear();
    dateAtEnd.reset();
    systemAtEnd.reset();
  }
  void Line(std::string_view line) { text.append(line).append("\r\n"); }
  bool Listing() const { return listing; }
  void Path(std::string_view path) { paths.append(path).append("\r\n"); }
  void Head(const std::string* date, std::string_view time, const std::string* system) {
    if (date != nullptr) {
      text.append(*date);
    } else {
      opens.push_back({text.size(), true});
    }
    text.append("    ").append(time).append("\r\n");
    if (system != nullptr) {
      text.append(*system);
    } else {
      opens.push_back({text.size(), false});
    }
    text.append("\r\n");
  }
};

template <typename Out>
class RequestPass {
 public:
  // With no `date` (a part read beside others) the date and caller in force
  // are not known until the pass reads them.
  RequestPass(LineReader& log, Out& out, std::optional<std::string> date)
      : log_(log), out_(out), dateKnown_(date.has_value()), systemKnown_(dateKnown_) {
    if (date) dateText_ = std::move(*date);
  }

  void Run() {
    std::string_view line;
    // The other lines change nothing: the buffer is searched for these.
    auto next = [&] { return log_.NextWith(kLooked, line, kAtLineStart); };
    bool have = next();
    while (have) {
      if (digest::IsDateHeader(line)) {
        dateText_.assign(digest::HeaderTextIn(line));
        dateKnown_ = true;
      }
      if (IsSystemLine(line, log_.ReadablePast(line))) {
        systemText_.assign(digest::EntryTextIn(line));
        systemKnown_ = true;
      }
      if (!IsRequestLine(line)) {
        have = next();
        continue;
      }
      // The line that ended a group is looked at like any other: it may be
      // the next day's header, the next caller, or a further request.
      have = RequestGroup(line);
    }
  }

  // The date and caller texts in force at the end, when the pass read them.
  std::optional<std::string> DateAtEnd() const { return dateKnown_ ? std::optional(dateText_) : std::nullopt; }
  std::optional<std::string> SystemAtEnd() const {
    return systemKnown_ ? std::optional(systemText_) : std::nullopt;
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
    if (out_.Listing()) out_.Path(SentFilePath(line));
  }

  void WriteNames(std::string_view list) {
    std::size_t start = 0;
    while (start < list.size()) {
      const std::size_t end = list.find(kNameEnd, start);
      if (end == std::string_view::npos) {
        // A name cut short by the room of the list.
        out_.Line(list.substr(start));
        break;
      }
      out_.Line(list.substr(start, end - start));
      start = end + 1;
    }
    out_.Line("");
  }

  void WriteEntry() {
    out_.Head(dateKnown_ ? &dateText_ : nullptr, time_, systemKnown_ ? &systemText_ : nullptr);
    out_.Line("   ");
    out_.Line("Requested: ");
    WriteNames(requested_);
    out_.Line("Sent: ");
    WriteNames(sent_);
    out_.Line(" ");
    out_.Line(kEntryRule);
  }

  LineReader& log_;
  Out& out_;
  std::string dateText_;
  std::string systemText_;
  bool dateKnown_;
  bool systemKnown_;
  // The request group being read: its time and its name lists.
  std::string time_;
  std::string requested_;
  std::string sent_;
  std::string scratch_;
};

// Whether a line ends any request group it comes in: it is no request and
// holds none of the words that keep a group open.
bool ClosesGroups(std::string_view line) {
  return !IsRequestLine(line) && !Contains(line, "Sent") && !Contains(line, "efficiency") && !Contains(line, "Eff");
}

// The start of the first line at or after `from`, a line start, that ends
// any request group; the end of the file when there is none.
std::uint64_t GroupsClosedFrom(LineReader& reader, std::uint64_t from) {
  reader.Seek(from);
  std::string_view line;
  for (std::uint64_t at = from;; at = reader.Position()) {
    if (!reader.Next(line) || ClosesGroups(line)) return at;
  }
}

// A long period read in parts beside the real file system, each on a
// thread of its own (reports/list_parts.hpp). A part ends, and the next
// begins, at the first line after its megabyte that ends any request
// group: there the pass is at its top level whatever came before, and a
// group open at a part's end ends there as it ends at that line. The date
// and the caller in force where a part begins are filled in as the parts
// are taken. False, with nothing read or written, where the pass is to be
// read whole.
bool CollectInParts(LineReader& log, WriterOut& out, const std::string& startDate) {
  std::string date = startDate;
  std::string system;
  return ReadInParts<PartOut>(
      log.path(), log.Position(), GroupsClosedFrom,
      [listing = out.Listing()](LineReader& reader, PartOut& part) {
        part.Empty();
        part.listing = listing;
        RequestPass<PartOut> pass(reader, part, std::nullopt);
        pass.Run();
        part.dateAtEnd = pass.DateAtEnd();
        part.systemAtEnd = pass.SystemAtEnd();
      },
      [&](const PartOut& part) {
        const std::string_view text = part.text;
        std::size_t from = 0;
        for (const PartOut::Open& open : part.opens) {
          out.report.Raw(text.substr(from, open.at - from));
          out.report.Raw(open.date ? date : system);
          from = open.at;
        }
        out.report.Raw(text.substr(from));
        if (out.Listing()) out.requestList->Raw(part.paths);
        if (part.dateAtEnd) date = *part.dateAtEnd;
        if (part.systemAtEnd) system = *part.systemAtEnd;
      });
}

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
    WriterOut out{report, requestList ? &*requestList : nullptr};
    const std::string startDate = PeriodStartDateText(period);
    if (!CollectInParts(log, out, startDate)) RequestPass<WriterOut>(log, out, startDate).Run();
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
  msgbase::PostReport(config, config.nodeAddr, config.name, digest::kRequestLog, kRequestSubject,
                      BodyFile::kKept);
  digest::RemoveFile(digest::kRequestLog);
  if (config.filesBbs && digest::FileExists(digest::kRequestList)) UpdateDownloadCounters();
}

}  // namespace talverin::reports
