#include "reports/detailed_report.hpp"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/commit.hpp"
#include "common/datetime.hpp"
#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "common/line_reader.hpp"
#include "digest/work_files.hpp"
#include "msgbase/poster.hpp"
#include "reports/report_lines.hpp"
#include "reports/summary_report.hpp"

namespace talverin::reports {

namespace {

const std::string kRule(73, '\xCD');

constexpr std::string_view kIndent = "      ";

// The lines of `in` after the indent, each cut as a LineReader cuts it: a
// line ends at LF, CR LF or a lone CR and keeps its first 255 bytes, and a
// last line without its end counts. The lists are most of the report: they
// are read in large blocks and their lines copied out of the blocks as
// they are, with no line reader's bookkeeping in between.
void CopyBlocks(ReportLines& out, File& in) {
  constexpr std::size_t kRead = 1 << 20;
  const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kRead);
  const char* b = buffer.get();
  std::string begun;      // the first bytes of a line that goes on in the next block
  bool inLine = false;    // a line has begun in a block before
  bool afterCr = false;   // that block ended with a CR: an LF first in this one is its end
  for (std::size_t got; (got = in.ReadSome(buffer.get(), kRead)) > 0;) {
    std::size_t i = afterCr && b[0] == '\n' ? 1 : 0;
    afterCr = false;
    while (i < got) {
      const std::size_t end = FindLineEnd(b, i, got);
      const std::size_t keep = std::min(end - i, kMaxLine - begun.size());
      if (end == got) {
        begun.append(b + i, keep);
        inLine = true;
        break;
      }
      std::string_view line(b + i, keep);
      if (inLine) line = begun.append(line);
      out.Text(kIndent).Text(line).End();
      begun.clear();
      inLine = false;
      i = end + 1;
      if (b[end] != '\r') continue;
      if (i == got) afterCr = true;
      if (i < got && b[i] == '\n') ++i;
    }
  }
  if (inLine) out.Text(kIndent).Text(begun).End();
}

// A list file's lines, indented; a list that is not there adds nothing.
// A test's file system sees the reads of a line reader, as it always has.
void CopyList(ReportLines& out, const std::string& name) {
  if (!digest::FileExists(name)) return;
  if (FileCallsMayRunAside()) {
    File in = File::OpenRead(ResolveCase(name));
    CopyBlocks(out, in);
    in.Close();
    return;
  }
  LineReader reader(ResolveCase(name));
  std::string_view line;
  while (reader.Next(line)) out.Text(kIndent).Text(line).End();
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
  msgbase::PostReport(config, config.nodeAddr, config.name, path, kDetailedSubject, BodyFile::kKept);
}

std::shared_ptr<DetailedReportAhead> DetailedReportAhead::Make(const std::string& target) {
  FileStat old;
  if (Fs().Lstat(target, old) == 0 &&
      (!old.isRegular || old.isLink || old.links != 1 || old.uid != static_cast<std::uint32_t>(::geteuid())))
    return nullptr;
  // One name beside the file, which a killed run may leave: the next run
  // removes it with the commit's temporaries.
  ListTemporaryDirectory(target);
  std::string temp = JoinPath(DirName(target), std::string(kTemporaryPrefix) + BaseName(target));
  return std::shared_ptr<DetailedReportAhead>(new DetailedReportAhead(target, std::move(temp), old));
}

DetailedReportAhead::~DetailedReportAhead() {
  if (made_ && !taken_) Fs().Remove(temp_);
}

void DetailedReportAhead::Write(const digest::LogPeriod& period) {
  TextWriter out = TextWriter::Create(temp_);
  made_ = true;
  // The file a rewrite would have left keeps its mode and group.
  if (old_.exists) {
    Fs().SetOwner(out.file().fd(), old_.uid, old_.gid);
    Fs().SetMode(out.file().fd(), old_.mode);
  }
  WriteReportLines(std::move(out), [&](ReportLines& lines) { DetailedLines(lines, period); });
}

void DetailedReportAhead::Take(const std::function<void()>& written) {
  taken_ = true;
  // The file holds what was written of it, as the file written here would.
  auto leaveWritten = [this] {
    if (made_ && Fs().RenameOver(temp_, target_) < 0) Fs().Remove(temp_);
  };
  try {
    written();
  } catch (const FileError& e) {
    leaveWritten();
    throw e.Renaming(temp_, target_);
  } catch (...) {
    leaveWritten();
    throw;
  }
  const int r = Fs().RenameOver(temp_, target_);
  if (r < 0) {
    Fs().Remove(temp_);
    throw FileError(-r, "rename", target_);
  }
}

}  // namespace talverin::reports
