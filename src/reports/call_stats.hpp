/*
 * Counts the period's calls by kind and lists failed outgoing ones.
 */
#pragma once

#include "digest/log_window.hpp"

namespace talverin::reports {

void CountCalls(const digest::LogPeriod& period);

}  // namespace talverin::reports
