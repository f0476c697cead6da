#pragma once

#include "common/run_config.hpp"
#include "digest/log_window.hpp"

namespace talverin::reports {

void WriteRequestReport(const RunConfig& config, const digest::LogPeriod& period);

}  // namespace talverin::reports
