/*
 * The command bodies here are empty: each ignores its arguments, touches no file and returns at
 * once.
 */
#include "costshare/commands.hpp"


namespace talverin::costshare {

void ResetCostData(const RunConfig&) { }
void WriteCostShareReport(const RunConfig&) { }
void WriteNodeStatement(const RunConfig&, const std::string&) { }
void AddAccount(const RunConfig&, const std::string&, const std::string&, const std::string&, const std::string&) { }
void DeleteNode(const RunConfig&, const std::string&) { }

}  // namespace talverin::costshare
