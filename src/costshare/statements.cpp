/*
 * Turns one node's cost figures into a posted message. WriteNodeStatement finds the node, settles
 * its share and packs the figures as text; PostStatement passes each template line through
 * FillTemplate into a work file and hands its path to the poster. WriteNodeStatement then removes
 * that file.
 */
#include "costshare/statements.hpp"

#include "common/fs.hpp"
#include "common/line_reader.hpp"
#include "common/money.hpp"
#include "common/text.hpp"
#include "costshare/commands.hpp"
#include "costshare/cost_data.hpp"
#include "costshare/cost_split.hpp"
#include "digest/work_files.hpp"
#include "msgbase/poster.hpp"

namespace talverin::costshare {

namespace {

// A line without the placeholder comes back whole, whatever its length.
std::string ReplaceFirst(std::string_view line, std::string_view placeholder, std::string_view with) {
  std::size_t at = line.find(placeholder);
  if (at == std::string_view::npos) return std::string(line);
  std::string out(line.substr(0, at));
  out += with;
  out += line.substr(at + placeholder.size());
  return Cut255(out);
}

}  // namespace

std::string FillTemplate(const RunConfig& config, std::string_view line, const StatementValues& v) {
  // Each replacement works on the line as the one before left it.
  std::string out(line);
  out = ReplaceFirst(out, "@NAME@", " " + v.sysop + " ");
  out = ReplaceFirst(out, "@NODE@", " " + config.nodeAddr + " ");
  out = ReplaceFirst(out, "@COST@", " $" + v.costText + " ");
  // Takes the mail volume: kilobytes "120" gives " 120 k ".
  out = ReplaceFirst(out, "@MSGS@", " " + v.kilobytes + " k ");
  out = ReplaceFirst(out, "@STARTDATE@", " " + v.startDate + " ");
  out = ReplaceFirst(out, "@ENDDATE@", " " + v.endDate + " ");
  return out;
}

void PostStatement(const RunConfig& config, const StatementValues& values, const std::string& subject) {
  // The template is read from its start for every statement.
  LineReader tpl(ResolveCase(kTemplateFile));
  const std::string statement = ResolveCase(digest::kStatementFile);
  TextWriter out = TextWriter::Create(statement);
  std::string_view line;
  while (tpl.Next(line)) out.Line(FillTemplate(config, line, values));
  // PostReport gets a path, not the text, so the file must be complete first.
  out.Close();
  tpl.Close();
  msgbase::PostReport(config, values.node, values.sysop, statement, subject);
}

void WriteNodeStatement(const RunConfig& config, const std::string& node) {
  CostRecords hubs = ReadCostFile(kHubCostFile);
  CostRecords nodes = ReadCostFile(kNodeCostFile);
  const CostRecord* n = FindByNode(nodes, node);
  if (n) {
    // A node whose hub has no record shows its stored cost, as REPORT ALL
    // would list it.
    std::int32_t share = n->cost;
    if (const CostRecord* h = FindByNode(hubs, n->hub)) {
      // HubTotal is given every node record, not just this one, so the share is worked out afresh
      // and the stored cost is not used.
      share = CostShare(config, h->cost, n->mailKb, HubTotal(*h, nodes));
    }
    // All six fields are strings filled by position, so a swapped pair would still compile.
    StatementValues v{n->node, n->sysop, Int32ToText(n->mailKb), MoneyText(share), n->startDate, n->endDate};
    PostStatement(config, v, "CostShare Statement for " + n->node);
  }
  // Runs for an unknown node too, when nothing was posted.
  digest::RemoveFile(digest::kStatementFile);
}

}  // namespace talverin::costshare
