/*
 * Adds a run's call costs and mail to the cost-share records.
 */
#pragma once

#include "common/run_config.hpp"
#include "digest/log_window.hpp"

namespace talverin::costshare {

// Without a call cost file, mail is not added either.
void AccumulateCosts(const RunConfig& config, const digest::LogPeriod& period);

}  // namespace talverin::costshare
