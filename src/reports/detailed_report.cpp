#include "reports/detailed_report.hpp"

#include <string>
#include <system_error>
#include <thread>
#include <string_view>

#include "common/datetime.hpp"
#include "common/fs.hpp"
#include "common/line_reader.hpp"
#include "digest/work_files.hpp"
#include "msgbase/poster.hpp"
#include "reports/report_lines.hpp"
#include "reports/summary_report.hpp"

namespace talverin::reports {

namespace {

const std::string kRule(73, '\xCD');

// A list file's lines, indented; a list that is not there adds nothing.
void CopyList(ReportLines& out, const std::string& name) {
  if (!digest::FileExists(name)) return;
  LineReader reader(ResolveCase(name));
  std::string_view line;
  while (reader.Next(line)) out.Text("      ").Text(line).End();
  reader.Close();
}

// The work files the report copies, in its order.
constexpr const char* kCopied[] = {digest::kFailedCallsFile, digest::kSentList, digest::kRcvdList};

void DetailedLines(ReportLines& out, const digest::LogPeriod& period) {
  out.Line(" ");
  out.Line(CentredIn80("Detailed Report"));
  out.Line(CentredIn80("From  " + StampText(period.periodStart) + "   to   " + period.lastEntryDate + " " +
                       period.lastEntryTime));
  out.Line(kRule);
  out.Line(" ");
  out.Line("   Failed Calls");
  CopyList(out, digest::kFailedCallsFile);
  out.Line(kRule);
  out.Line(" ");
  out.Line("   Files and Mail Sent");
  CopyList(out, digest::kSentList);
  out.Line(kRule);
  out.Line(" ");
  out.Line("   Files and Mail Received");
  CopyList(out, digest::kRcvdList);
}

}  // namespace

std::string DetailedReportName(const RunConfig& config) {
  const std::string report = config.reportName.empty() ? kDefaultReportName : config.reportName;
  const std::string dir = DirName(report);
  std::string base = BaseName(report);
  const std::size_t point = base.find('.');
  if (point != std::string::npos) base.resize(point);
  return ResolveCase(JoinPath(dir, base + ".dtl"));
}

void WriteDetailedReportFile(const digest::LogPeriod& period, const std::string& path) {
  WriteReportLines(TextWriter::Rewrite(path), [&](ReportLines& out) { DetailedLines(out, period); });
}

bool DetailedReportReads(const std::string& path) {
  for (const char* name : kCopied) {
    if (SameIgnoringAsciiCase(BaseName(path), name)) return true;
  }
  return false;
}

std::future<void> StartDetailedReportFile(const digest::LogPeriod& period, const std::string& path) {
  auto write = [&period, path] { WriteDetailedReportFile(period, path); };
  if (FileCallsMayRunAside() && std::thread::hardware_concurrency() > 1) {
    try {
      return std::async(std::launch::async, write);
    } catch (const std::system_error&) {
      // No thread to be had: written when asked for.
    }
  }
  return std::async(std::launch::deferred, write);
}

void PostDetailedReport(const RunConfig& config, const std::string& path) {
  msgbase::PostReport(config, config.nodeAddr, config.name, path, kDetailedSubject);
}

}  // namespace talverin::reports
