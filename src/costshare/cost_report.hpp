// The lines of the node cost list that REPORT ALL writes into Cost.RPT, and
// the statement values read back from them.
#pragma once

#include <string>
#include <string_view>

#include "costshare/cost_record.hpp"
#include "costshare/statements.hpp"

namespace talverin::costshare {

// 122 columns: 1-22 node, 23-52 sysop, 53-62 kilobytes, 63-72 cost, 73-97
// start date, 98-122 end date.
std::string NodeCostLine(const CostRecord& record);

// Node, sysop and figures trimmed; the dates as they stand in their columns,
// with the blanks that right-justify them.
StatementValues StatementValuesFromLine(std::string_view line);

}  // namespace talverin::costshare
