// Helpers for the cost-sharing tests: data files written and read back
// record by record.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/commit.hpp"
#include "costshare/cost_data.hpp"
#include "support/testkit.hpp"

namespace talverin::costshare::test {

inline CostRecord Rec(const std::string& node, const std::string& hub, std::int32_t kb = 0,
                      std::int32_t cost = 0, const std::string& sysop = "Some Sysop",
                      const std::string& start = "05 Jan 95  09:00.00",
                      const std::string& end = "05 Jan 95  09:00.00") {
  CostRecord r;
  r.sysop = sysop;
  r.node = node;
  r.hub = hub;
  r.mailKb = kb;
  r.cost = cost;
  r.startDate = start;
  r.endDate = end;
  return r;
}

inline std::string Encoded(const CostRecords& records) {
  std::string out;
  for (const auto& r : records) out += std::string(as_view(EncodeCostRecord(r)));
  return out;
}

inline void WriteRecords(const std::string& path, const CostRecords& records) {
  testkit::WriteFile(path, Encoded(records));
}

// Every record of a file; a trailing part record is dropped.
inline CostRecords ReadRecords(const std::string& path) {
  std::string bytes = testkit::ReadFile(path);
  CostRecords out;
  for (std::size_t at = 0; at + kCostRecordSize <= bytes.size(); at += kCostRecordSize) {
    out.push_back(DecodeCostRecord(std::string_view(bytes).substr(at, kCostRecordSize)));
  }
  return out;
}

inline std::vector<std::string> Nodes(const CostRecords& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.node);
  return out;
}

// What a replacement of a data file or Cost.RPT left in the current
// directory: its temporary, or a rewrite file of the old kind.
inline std::vector<std::string> LeftOver() {
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(kTemporaryPrefix) || name == "New.Dat" || name == "NewNodes.Dat" || name == "CostRpt.$$$") {
      left.push_back(name);
    }
  }
  return left;
}

}  // namespace talverin::costshare::test
