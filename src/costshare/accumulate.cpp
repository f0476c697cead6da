// The end of a normal run with a hub list: the cost of every call to a hub
// goes into the hub's record, the kilobytes of mail sent to every node into
// the node's record, and each record that received something has its period
// brought forward.
#include "costshare/accumulate.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/datetime.hpp"
#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "common/line_reader.hpp"
#include "common/text.hpp"
#include "costshare/cost_data.hpp"
#include "digest/work_files.hpp"

namespace talverin::costshare {

namespace {

// The last word of a text: the time in both forms of a record's date text
// ("05 Jan 95  14:07.33" and "05 Jan 95 14:07.33").
std::string LastWord(std::string_view text) {
  std::string t = TrimRight(text);
  std::size_t blank = t.rfind(' ');
  return blank == std::string::npos ? t : t.substr(blank + 1);
}

PackedDateTime RecordStart(std::string_view startDate) {
  return PackStampText(NthWord(startDate, 1) + " " + NthWord(startDate, 2) + " " + NthWord(startDate, 3) +
                       "  " + LastWord(startDate));
}

// Adds amounts to the records named by address; the records that received
// something move to the front in the order they were first named.
class Accumulator {
 public:
  Accumulator(CostRecords records, std::int32_t CostRecord::*field)
      : records_(std::move(records)), field_(field), updated_(records_.size(), false) {
    // Lookups find the first record of an address.
    for (std::size_t i = 0; i < records_.size(); ++i) first_.emplace(records_[i].node, i);
  }

  void Add(const std::string& node, std::int32_t amount) {
    auto it = first_.find(node);
    if (it == first_.end()) return;
    CostRecord& r = records_[it->second];
    r.*field_ = CheckedAdd32(r.*field_, amount);
    if (updated_[it->second]) return;
    updated_[it->second] = true;
    order_.push_back(it->second);
  }

  CostRecords Finish(const digest::LogPeriod& period) {
    const std::string startText = period.periodStartDate + " " + period.periodStartTime;
    const std::string endText = period.lastEntryDate + " " + period.lastEntryTime;
    CostRecords out;
    out.reserve(records_.size());
    for (std::size_t i : order_) {
      CostRecord r = records_[i];
      r.endDate = endText;
      if (period.periodStart < RecordStart(r.startDate)) r.startDate = startText;
      out.push_back(std::move(r));
    }
    for (std::size_t i = 0; i < records_.size(); ++i) {
      if (!updated_[i]) out.push_back(records_[i]);
    }
    return out;
  }

 private:
  CostRecords records_;
  std::int32_t CostRecord::*field_;
  std::vector<bool> updated_;
  std::vector<std::size_t> order_;
  std::unordered_map<std::string, std::size_t> first_;
};

// The priced calls: word 1 the called address, word 2 the cost in cents. The
// ACOST line and the last line (DAILYTOTAL, which the sort leaves last) are
// totals, not calls.
CostRecords AddHubCosts(CostRecords hubs, const digest::LogPeriod& period) {
  Accumulator acc(std::move(hubs), &CostRecord::cost);
  LineReader in(ResolveCase(digest::kCallCostFile));
  std::optional<std::string> held;
  std::string_view line;
  while (in.Next(line)) {
    if (held) acc.Add(NthWord(*held, 1), TextToInt32(NthWord(*held, 2)));
    held.reset();
    if (!Contains(line, "ACOST")) held = std::string(line);
  }
  in.Close();
  return acc.Finish(period);
}

// The mail sent in the run, one line per node: word 1 the address, word 2
// the kilobytes.
CostRecords AddNodeMail(CostRecords nodes, const digest::LogPeriod& period) {
  Accumulator acc(std::move(nodes), &CostRecord::mailKb);
  if (digest::FileExists(digest::kMailSentTotals)) {
    LineReader in(ResolveCase(digest::kMailSentTotals));
    std::string_view line;
    while (in.Next(line)) {
      if (line.empty()) continue;
      acc.Add(NthWord(line, 1), TextToInt32(NthWord(line, 2)));
    }
    in.Close();
  }
  return acc.Finish(period);
}

}  // namespace

void AccumulateCosts(const RunConfig&, const digest::LogPeriod& period) {
  if (!digest::FileExists(digest::kCallCostFile)) return;
  // Both files are read, both sums worked out and both new files written
  // before either takes its old one's place: a missing or damaged
  // NODECOST.DAT, an overflow or a full disk must not leave the hub costs
  // counted while the last-run record is not updated, or the next run would
  // count the same calls again.
  CostRecords hubs = AddHubCosts(ReadCostFile(kHubCostFile), period);
  CostRecords nodes = AddNodeMail(ReadCostFile(kNodeCostFile), period);
  WriteBothCostFiles(hubs, nodes);
}

}  // namespace talverin::costshare
