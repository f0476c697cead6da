// REPORT ALL: every node's share stored, a statement posted to every node,
// and the cost-share summary Cost.RPT posted to the system's own sysop.
#include "costshare/cost_report.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/datetime.hpp"
#include "common/fs.hpp"
#include "common/line_reader.hpp"
#include "common/money.hpp"
#include "common/replacement.hpp"
#include "common/text.hpp"
#include "costshare/commands.hpp"
#include "costshare/cost_data.hpp"
#include "costshare/cost_split.hpp"
#include "costshare/statements.hpp"
#include "digest/work_files.hpp"
#include "msgbase/poster.hpp"

namespace talverin::costshare {

namespace {

inline constexpr const char* kCostReport = "Cost.RPT";
// The summary shows node, sysop, kilobytes and cost: the first 74 columns.
inline constexpr int kSummaryWidth = 74;

// Each node's share of its hub, grouped by hub in the order of the hub file;
// the nodes whose hub has no record follow with their old cost.
CostRecords ShareOut(const RunConfig& config, const CostRecords& hubs, const CostRecords& nodes) {
  CostRecords out;
  out.reserve(nodes.size());
  std::unordered_set<std::string> written;
  std::unordered_set<std::string> sharedHubs;
  for (const auto& h : hubs) {
    // A hub with two records shares its cost once, by the first record:
    // the one every lookup finds. Sharing it again would store and post
    // its nodes once per record.
    if (!sharedHubs.insert(h.node).second) continue;
    const std::int32_t total = HubTotal(h, nodes);
    for (const auto& n : nodes) {
      if (n.hub != h.node) continue;
      CostRecord shared = n;
      shared.cost = CostShare(config, h.cost, n.mailKb, total);
      out.push_back(std::move(shared));
      written.insert(n.node);
    }
  }
  // Only the first record of an address not written above is kept.
  for (const auto& n : nodes) {
    if (!written.insert(n.node).second) continue;
    out.push_back(n);
  }
  return out;
}

// The lines of the node list, cut to 255 characters as a line reader
// gives them.
std::vector<std::string_view> ListLines(std::string_view list) {
  std::vector<std::string_view> lines;
  while (!list.empty()) {
    std::size_t end = list.find("\r\n");
    lines.push_back(list.substr(0, std::min({end, list.size(), kMaxLine})));
    list.remove_prefix(end == std::string_view::npos ? list.size() : end + 2);
  }
  return lines;
}

// The summary: five heading lines, then the first 74 columns of every line
// of the node cost list.
void WriteSummary(const std::string& path, const std::vector<std::string_view>& list) {
  TextWriter out = TextWriter::Append(path);
  out.Line(Centre("CostShare Report for Nodes", 80));
  out.Line(Centre("as of  " + NowStampText(), 80));
  out.Line(" ");
  out.Line(LeftJustify("Node", 22) + LeftJustify("Sysop", 30) + RightJustify("Msgs Sent", 10) +
           RightJustify("Cost", 10));
  out.Line(" ");
  for (std::string_view line : list) out.Line(Chars(line, 1, kSummaryWidth));
  out.Close();
}

}  // namespace

std::string NodeCostLine(const CostRecord& r) {
  return LeftJustify(r.node, 22) + LeftJustify(r.sysop, 30) + RightJustify(Int32ToText(r.mailKb), 10) +
         RightJustify(MoneyText(r.cost), 10) + RightJustify(r.startDate, 25) + RightJustify(r.endDate, 25);
}

StatementValues StatementValuesFromLine(std::string_view line) {
  // The start date is taken with the first column of the end-date field
  // behind it, the end date without its first two columns: statements have
  // always shown them so.
  return StatementValues{Trim(Chars(line, 1, 22)),  Trim(Chars(line, 23, 52)), Trim(Chars(line, 53, 62)),
                         Trim(Chars(line, 63, 72)), Chars(line, 74, 98),       Chars(line, 100, 124)};
}

void WriteCostShareReport(const RunConfig& config) {
  CostRecords hubs = ReadCostFile(kHubCostFile);
  CostRecords nodes = ReadCostFile(kNodeCostFile);
  CostRecords shared = ShareOut(config, hubs, nodes);
  WriteCostFile(kNodeCostFile, shared);

  // The node list stays in memory: Cost.RPT is written once, as the
  // summary, and put in place only by the command's commit.
  std::string list;
  for (const auto& r : shared) list += NodeCostLine(r) + "\r\n";
  const std::vector<std::string_view> lines = ListLines(list);
  for (std::string_view line : lines) {
    StatementValues v = StatementValuesFromLine(line);
    // The subject is spelled as nodes have always received it.
    PostStatement(config, v, "CostShare Statment for " + v.node);
  }
  digest::RemoveFile(digest::kStatementFile);

  // The summary is posted from the new Cost.RPT before it takes its place.
  FileReplacement report(ResolveCase(kCostReport));
  WriteSummary(report.path(), lines);
  msgbase::PostReport(config, config.nodeAddr, config.name, report.path(), "CostShare Summary Report");
  report.Commit();
}

}  // namespace talverin::costshare
