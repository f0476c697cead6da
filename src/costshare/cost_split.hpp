// What one node owes of its hub's accumulated call cost: its part in
// proportion to the kilobytes of mail it was sent, plus the surcharge that
// ADDCOST asks for.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/run_config.hpp"
#include "costshare/cost_data.hpp"

namespace talverin::costshare {

// The kilobytes of all node records whose hub is this hub's node text; a
// sum that overflows 32 bits ends the run (215).
std::int32_t HubTotal(const CostRecord& hub, const CostRecords& nodes);

// The share in cents of a node with m kilobytes of a hub that cost C cents
// and whose nodes had M kilobytes in all, for the ADDCOST mode and amount.
std::int32_t CostShare(std::string_view mode, std::string_view amount, std::int32_t c,
                       std::int32_t m, std::int32_t total);
std::int32_t CostShare(const RunConfig& config, std::int32_t c, std::int32_t m, std::int32_t total);

}  // namespace talverin::costshare
