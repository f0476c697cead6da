#include "reports/summary_report.hpp"

#include <chrono>
#include <future>
#include <string>
#include <string_view>

#include "common/datetime.hpp"
#include "common/fs.hpp"
#include "common/line_reader.hpp"
#include "common/money.hpp"
#include "common/text.hpp"
#include "digest/work_files.hpp"
#include "msgbase/poster.hpp"
#include "reports/call_costs.hpp"
#include "reports/detailed_report.hpp"
#include "reports/mail_totals.hpp"
#include "reports/report_lines.hpp"

namespace talverin::reports {

namespace {

// Box characters, code page 437.
constexpr char kVertical = '\xB3';
constexpr char kHorizontal = '\xC4';
constexpr char kTopLeft = '\xDA';
constexpr char kTopRight = '\xBF';
constexpr char kDouble = '\xCD';
constexpr char kRuleLeft = '\xC6';
constexpr char kRuleRight = '\xB5';
constexpr char kBottomLeft = '\xD4';
constexpr char kBottomRight = '\xBE';

constexpr int kBoxInside = 70;

const std::string kBar(1, kVertical);
const std::string kLeftEdge = "    " + kBar;

void BoxLine(ReportLines& out, std::string_view content) {
  out.Text(kLeftEdge).Left(content, kBoxInside).Text(kBar).End();
}

void EmptyBoxLine(ReportLines& out) { BoxLine(out, ""); }

std::string BoxTop() { return "    " + std::string(1, kTopLeft) + std::string(kBoxInside, kHorizontal) + kTopRight; }

std::string SectionRule() {
  return "    " + std::string(1, kRuleLeft) + std::string(kBoxInside, kDouble) + kRuleRight;
}

std::string BoxBottom() {
  return "    " + std::string(1, kBottomLeft) + RightJustify(std::string(1, kBottomRight), 71, kDouble);
}

// A header whose labels stand over the columns of the lines below it.
void Header(ReportLines& out, std::string_view label, std::string_view rest, int restWidth) {
  out.Text(kLeftEdge).Text(label).Right(rest, restWidth).End();
}

const std::string kKbCpsLabels = " kb              Cps   " + kBar;

// Calls `each` with every line of a work file; a file that is not there
// has no lines.
template <typename Each>
void ForEachLine(const std::string& name, Each each) {
  if (!digest::FileExists(name)) return;
  LineReader reader(ResolveCase(name));
  std::string_view line;
  while (reader.Next(line)) each(line);
  reader.Close();
}

// A total file's lines, each in a box line (cut to the box).
void CopyTotals(ReportLines& out, const std::string& name) {
  ForEachLine(name, [&](std::string_view line) { BoxLine(out, TrimmedRight(line)); });
}

struct CostTotals {
  std::string daily;
  std::string accumulated;
};

void TakeTotal(std::string_view line, CostTotals& totals) {
  const std::string_view word = NthWordOf(line, 1);
  if (word == "ACOST") totals.accumulated = MoneyText(TextToInt32(NthWordOf(line, 2)));
  if (word == "DAILYTOTAL") totals.daily = MoneyText(TextToInt32(NthWordOf(line, 2)));
}

// The call lines of the sorted call costs, and the two totals after them.
// Without the file (or without its total lines) the day costs nothing and
// the accumulated cost is what the previous runs carried.
CostTotals CopyCalls(ReportLines& out, const digest::LogPeriod& period) {
  CostTotals totals{MoneyText(0), MoneyText(period.carriedCost)};
  if (!digest::FileExists(digest::kCallCostFile)) return totals;
  LineReader reader(ResolveCase(digest::kCallCostFile));
  std::string_view line;
  std::string_view words[3];
  while (reader.Next(line)) {
    // Both marks hold a T, which a call line (node, seconds, cost) never
    // holds: one search tells most lines.
    const bool mayBeTotal = line.find('T') != std::string_view::npos;
    const bool acost = mayBeTotal && Contains(line, "ACOST");
    if (!acost && !(mayBeTotal && Contains(line, "DAILYTOT"))) {
      FirstWordsOf(line, words);
      out.Text(kLeftEdge).Fill(9).Left(words[0], 18).Right(words[2], 8).Right(kBar, 36).End();
    }
    if (!acost && !Contains(line, "DAILYTOTAL")) continue;
    TakeTotal(line, totals);
    if (reader.Next(line)) TakeTotal(line, totals);
    break;
  }
  reader.Close();
  return totals;
}

// The report's lines, from the work files of the run.
void SummaryLines(ReportLines& out, const RunConfig& config, const digest::LogPeriod& period) {
  out.Line(" ");
  out.Line(" ");
  out.Line(CentredIn80("Sorvantis Log Summary Report"));
  out.Line(CentredIn80("for"));
  out.Line(CentredIn80(config.bbs));
  out.Line(CentredIn80(StampText(period.periodStart) + "  to  " + period.lastEntryDate + " " +
                       period.lastEntryTime));
  out.Line(BoxTop());

  Header(out, "    Mail Sent", kKbCpsLabels, 58);
  CopyTotals(out, digest::kMailSentTotals);
  EmptyBoxLine(out);
  Header(out, "    Mail Received", kBar, 54);
  CopyTotals(out, digest::kMailReceivedTotals);
  EmptyBoxLine(out);
  out.Line(SectionRule());
  EmptyBoxLine(out);

  Header(out, "    Files Sent", kKbCpsLabels, 57);
  CopyTotals(out, digest::kFilesSentList);
  EmptyBoxLine(out);
  Header(out, "    Files Received", kBar, 53);
  CopyTotals(out, digest::kFilesReceivedList);
  EmptyBoxLine(out);
  out.Line(SectionRule());
  EmptyBoxLine(out);

  Header(out, "     Calling Costs", kBar, 53);
  Header(out, "             Node              Cost", kBar, 36);
  const CostTotals totals = CopyCalls(out, period);
  EmptyBoxLine(out);
  // The day's total starts in column 37 while the costs above it end in
  // column 40: the report has always looked like this.
  out.Line(kLeftEdge + std::string(12, ' ') + LeftJustify("Total", 19) + LeftJustify(totals.daily, 17) +
           RightJustify(kBar, 23));
  EmptyBoxLine(out);
  out.Line(kLeftEdge + "   Accummulated Cost" + RightJustify(totals.accumulated, 15) + RightJustify(kBar, 36));
  BoxLine(out, "   from  " + StampText(period.accumulationStart));
  EmptyBoxLine(out);
  out.Line(SectionRule());
  EmptyBoxLine(out);

  Header(out, "      Summary of Calls", kBar, 49);
  EmptyBoxLine(out);
  ForEachLine(digest::kCallCountsFile, [&](std::string_view line) {
    out.Text(kLeftEdge).Fill(3).Left(line, 45).Right(kBar, 23).End();
  });
  out.Line(BoxBottom());
}

// Whether two report names may be one file, which must then be written
// one report after the other: the same name but for case, a symbolic link
// (to the other, maybe), or two links of one file.
bool MayBeOneFile(const std::string& a, const std::string& b) {
  if (SameIgnoringAsciiCase(BaseName(a), BaseName(b))) return true;
  FileStat sa;
  FileStat sb;
  const bool haveA = Fs().Lstat(a, sa) == 0;
  const bool haveB = Fs().Lstat(b, sb) == 0;
  if ((haveA && sa.isLink) || (haveB && sb.isLink)) return true;
  return haveA && haveB && sa.inode == sb.inode;
}

// Whether the detailed report must be written after the summary: their
// names may be one file, or the summary's file is a work file that the
// detailed report copies from.
bool DetailedAfterSummary(const std::string& summary, const std::string& detailed) {
  return MayBeOneFile(summary, detailed) || DetailedReportReads(summary);
}

// Waits for a report being written aside, whatever its end: the run is
// ending on another failure already.
void AwaitQuietly(std::future<void>& report) {
  if (report.valid() && report.wait_for(std::chrono::seconds(0)) != std::future_status::deferred) report.wait();
}

}  // namespace

std::string CentredIn80(std::string_view text) { return Centre(text, 80); }

std::string SummaryReportName(const RunConfig& config) {
  if (config.reportName.empty()) return ResolveCase(kDefaultReportName);
  return ResolveCase(config.reportName);
}

void WriteSummaryReportFile(const RunConfig& config, const digest::LogPeriod& period,
                            const std::string& path) {
  WriteReportLines(TextWriter::Rewrite(path), [&](ReportLines& out) { SummaryLines(out, config, period); });
}

std::optional<std::string> DetailedReportAheadName(const RunConfig& config) {
  if (!config.detailed) return std::nullopt;
  std::string detailed = DetailedReportName(config);
  if (DetailedAfterSummary(SummaryReportName(config), detailed)) return std::nullopt;
  return detailed;
}

void WriteSummaryReport(const RunConfig& config, const digest::LogPeriod& period, const DetailedAhead* ahead) {
  const std::string name = SummaryReportName(config);
  if (!config.detailed || ahead != nullptr) {
    WriteSummaryReportFile(config, period, name);
    msgbase::PostReport(config, config.nodeAddr, config.name, name, kSummarySubject, BodyFile::kKept);
    if (ahead == nullptr) return;
    // The file written ahead ends here, after the summary is posted, as its
    // writing would end here.
    ahead->written();
    PostDetailedReport(config, ahead->name);
    return;
  }
  // The two reports share nothing but the work files they read, so beside
  // the real file system the detailed report's file is written while the
  // summary is written and posted. It is posted after the summary, and its
  // failure ends the run only once the summary is posted, as one after the
  // other would; the summary's failure ends it first.
  std::string detailedName = DetailedReportName(config);
  const bool apart = FileCallsMayRunAside() && !DetailedAfterSummary(name, detailedName);
  std::future<void> detailed;
  if (apart) detailed = StartDetailedReportFile(period, detailedName);
  try {
    WriteSummaryReportFile(config, period, name);
    // A detailed report that may be written into the summary's file comes
    // after the summary is queued: the summary's body is copied then.
    msgbase::PostReport(config, config.nodeAddr, config.name, name, kSummarySubject,
                        apart ? BodyFile::kKept : BodyFile::kReused);
  } catch (...) {
    if (apart) AwaitQuietly(detailed);
    throw;
  }
  if (!apart) {
    // Named once the summary is there, as the summary may be its file.
    detailedName = DetailedReportName(config);
    detailed = StartDetailedReportFile(period, detailedName);
  }
  detailed.get();
  PostDetailedReport(config, detailedName);
}

}  // namespace talverin::reports
