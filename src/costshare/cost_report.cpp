// REPORT ALL: every node's share stored, a statement posted to every node,
// and the cost-share summary Cost.RPT posted to the system's own sysop.
#include "costshare/cost_report.hpp"

#include <string>
#include <unordered_set>
#include <vector>

#include "common/datetime.hpp"
#include "common/fs.hpp"
#include "common/line_reader.hpp"
#include "common/money.hpp"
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
inline constexpr const char* kCostReportWork = "CostRpt.$$$";
// The summary shows node, sysop, kilobytes and cost: the first 74 columns.
inline constexpr int kSummaryWidth = 74;

// Each node's share of its hub, grouped by hub in the order of the hub file;
// the nodes whose hub has no record follow with their old cost.
CostRecords ShareOut(const RunConfig& config, const CostRecords& hubs, const CostRecords& nodes) {
  CostRecords out;
  out.reserve(nodes.size());
  std::unordered_set<std::string> written;
  for (const auto& h : hubs) {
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

void WriteSummary(const std::string& costReport) {
  const std::string work = ResolveCase(kCostReportWork);
  TextWriter out = TextWriter::Create(work);
  out.Line(Centre("CostShare Report for Nodes", 80));
  out.Line(Centre("as of  " + NowStampText(), 80));
  out.Line(" ");
  out.Line(LeftJustify("Node", 22) + LeftJustify("Sysop", 30) + RightJustify("Msgs Sent", 10) +
           RightJustify("Cost", 10));
  out.Line(" ");
  LineReader list(costReport);
  std::string_view line;
  while (list.Next(line)) out.Line(Chars(line, 1, kSummaryWidth));
  list.Close();
  out.Close();
  CommitReplacement(work, costReport);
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

  std::string list;
  for (const auto& r : shared) list += NodeCostLine(r) + "\r\n";
  const std::string costReport = ResolveCase(kCostReport);
  ReplaceFileAtomically(costReport, list);

  LineReader lines(costReport);
  std::string_view line;
  while (lines.Next(line)) {
    StatementValues v = StatementValuesFromLine(line);
    // The subject is spelled as nodes have always received it.
    PostStatement(config, v, "CostShare Statment for " + v.node);
  }
  lines.Close();
  digest::RemoveFile(kStatementFile);

  WriteSummary(costReport);
  msgbase::PostReport(config, config.nodeAddr, config.name, costReport, "CostShare Summary Report");
}

}  // namespace talverin::costshare
