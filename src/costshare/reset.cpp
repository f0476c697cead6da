// RESET: a new cost-sharing period. The data files are rebuilt from the hub
// and node lists with every counter at zero, the accumulation period in the
// last-run record starts again, and the long-distance call log goes.
#include <cerrno>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/commit.hpp"
#include "common/datetime.hpp"
#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "common/line_reader.hpp"
#include "common/replacement.hpp"
#include "common/text.hpp"
#include "costshare/commands.hpp"
#include "costshare/cost_data.hpp"
#include "digest/log_window.hpp"
#include "digest/work_files.hpp"

namespace talverin::costshare {

namespace {

// A record of the lists: the address, and the sysop's first and last name.
// NthWord gives the last word again for a missing one ("1:100/8 Dee" names
// Dee Dee).
CostRecord ListRecord(std::string_view line, const std::string& hub, const std::string& resetTime) {
  CostRecord r;
  r.node = NthWord(line, 1);
  r.sysop = NthWord(line, 2) + " " + NthWord(line, 3);
  r.hub = hub;
  r.startDate = resetTime;
  r.endDate = resetTime;
  return r;
}

// The sorted lines replace the list beside it, which may be on another file
// system than the current directory. The hubs are then read from the sorted
// copy: the list itself changes only when the reset commits.
std::string SortHubList(const std::string& hubList) {
  digest::SortTextFile(hubList, digest::kSortOutput);
  const std::string sorted = ResolveCase(digest::kSortOutput);
  ReplaceFileAtomically(hubList, ReadWholeFile(sorted));
  return sorted;
}

CostRecords ReadHubList(const std::string& hubList, const std::string& resetTime) {
  CostRecords hubs;
  LineReader in(hubList);
  std::string_view line;
  while (in.Next(line)) hubs.push_back(ListRecord(line, "0:0/0", resetTime));
  in.Close();
  return hubs;
}

bool IsHeader(std::string_view line) { return Contains(line, "HUB") && !Contains(line, ";"); }

// Groups: a header (HUB, no ";") names the hub in word 2; the lines after it
// up to one with a ";" are its nodes. Outside a group only headers count, so
// comments can go there freely.
CostRecords ReadNodeList(const std::string& nodeList, const std::string& resetTime) {
  CostRecords nodes;
  LineReader in(nodeList);
  std::string_view line;
  while (in.Next(line)) {
    if (!IsHeader(line)) continue;
    const std::string hub = NthWord(line, 2);
    while (in.Next(line)) {
      if (Contains(line, ";")) break;
      nodes.push_back(ListRecord(line, hub, resetTime));
    }
  }
  in.Close();
  return nodes;
}

// The accumulation starts again at the end of the last run, with no cost;
// without a last-run file the new record is all zero.
void RestartAccumulation(const RunConfig& config) {
  const std::string path = ResolveCase(digest::LastRunFileName(config));
  digest::LastRunRecord fresh;
  if (auto old = digest::ReadLastRunRecord(path)) {
    fresh.lastRun = old->lastRun;
    fresh.accumulatedSince = old->lastRun;
  }
  // Written beside the last-run file (which lives beside the configuration
  // file) and renamed over it, so the record is never lost half way.
  ReplaceFileAtomically(path, as_view(digest::EncodeLastRunRecord(fresh)));
}

// A HUBLIST line whose file is not there (a typing error, a list moved
// away) would otherwise drop the accumulated cost and the call log and
// report success; the reset stops before it changes anything.
void RequireConfiguredHubList(const RunConfig& config) {
  if (!config.hubList || digest::FileExists(config.hubListFile)) return;
  FileError e(ENOENT, "open", config.hubListFile);
  e.hint = "The HUBLIST line of " + config.configFile + " names no file that exists; RESET changed nothing.";
  throw e;
}

}  // namespace

void ResetCostData(const RunConfig& config) {
  RequireConfiguredHubList(config);
  if (config.hubList) {
    const std::string hubList = ResolveCase(config.hubListFile);
    const std::string sorted = SortHubList(hubList);
    const std::string resetTime = NowStampText();
    CostRecords hubs = ReadHubList(sorted, resetTime);
    digest::RemoveFile(sorted);
    // Without a node list there are no node records to build. A node list
    // that cannot be read ends the reset before either data file changes.
    CostRecords nodes;
    if (!config.nodeList.empty()) nodes = ReadNodeList(ResolveCase(config.nodeList), resetTime);
    WriteBothCostFiles(hubs, nodes);
  }
  RestartAccumulation(config);
  if (digest::FileExists(digest::kLongDistanceLog)) StageRemoval(ResolveCase(digest::kLongDistanceLog));
}

}  // namespace talverin::costshare
