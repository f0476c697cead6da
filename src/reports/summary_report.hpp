#pragma once

#include "common/run_config.hpp"
#include "digest/log_window.hpp"

namespace talverin::reports {

// The summary report, and the detailed report after it when configured.
void WriteSummaryReport(const RunConfig& config, const digest::LogPeriod& period);

}  // namespace talverin::reports
