// The two cost-share data files and the one way they are changed: the whole
// new contents are written beside the data file and then take its place
// (FileReplacement, common/replacement.hpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "costshare/cost_record.hpp"

namespace talverin::costshare {

inline constexpr const char* kHubCostFile = "HUBCOST.DAT";
inline constexpr const char* kNodeCostFile = "NODECOST.DAT";

using CostRecords = std::vector<CostRecord>;

// Every record of a data file, in file order. A missing file is a file-error
// ending whose hint asks for a RESET; a file that ends inside a record is a
// read past the end (100).
CostRecords ReadCostFile(const std::string& name);

// Puts a file of `records` in place of the data file: a crash or a full
// disk leaves the old file or the new one, never neither.
void WriteCostFile(const std::string& name, const CostRecords& records);

// Replaces both data files with as small a window as can be had between
// them: both new files are written and forced to disk before either is
// renamed into place, so a full disk leaves both old files as they were.
void WriteBothCostFiles(const CostRecords& hubs, const CostRecords& nodes);

// The first record whose node text equals `node` byte for byte; null when none.
const CostRecord* FindByNode(const CostRecords& records, std::string_view node);
CostRecord* FindByNode(CostRecords& records, std::string_view node);

}  // namespace talverin::costshare
