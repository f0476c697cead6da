// Call pricing and the last-run record.
//
// PriceCalls prices every outgoing call of the period that connected and
// whose number has a rate, writes one call line per call and the two total
// lines (ACOST, DAILYTOTAL) to CALLCOST.$$$, and, with LDLOG set, records
// each priced call in LDCalls.LOG. SaveLastRun writes the record that carries
// the period boundary and the accumulated cost into the next run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/run_config.hpp"
#include "digest/log_window.hpp"

namespace talverin::reports {

void PriceCalls(const RunConfig& config, const digest::LogPeriod& period);
void SaveLastRun(const RunConfig& config, const digest::LogPeriod& period);

// The call line of CALLCOST.$$$: the node in columns 1-20, the cost in cents
// in columns 21-32, its money text right-justified in columns 33-42. A node
// of 20 characters or more is kept whole and followed by one blank, so that
// the readers, which take the line apart by words, still find the cost as
// word 2.
std::string CallLine(std::string_view node, std::int32_t cost);
// The same added to the end of `line`.
void AppendCallLine(std::string& line, std::string_view node, std::int32_t cost);

// The cost of a call of `seconds` at `rate` cents per started minute, in
// signed 32-bit arithmetic that wraps. A negative length (log times that run
// backwards within an hour) is billed as 0 seconds.
std::int32_t CallCost(std::int32_t seconds, std::int32_t rate);

}  // namespace talverin::reports
