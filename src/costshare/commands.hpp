// The maintenance commands of the cost-sharing data, as the command line
// calls them.
#pragma once

#include <string>

#include "common/run_config.hpp"

namespace talverin::costshare {

void ResetCostData(const RunConfig& config);
void WriteCostShareReport(const RunConfig& config);
void WriteNodeStatement(const RunConfig& config, const std::string& node);
void AddAccount(const RunConfig& config, const std::string& type, const std::string& node,
                const std::string& sysop, const std::string& hub);
void DeleteNode(const RunConfig& config, const std::string& node);

}  // namespace talverin::costshare
