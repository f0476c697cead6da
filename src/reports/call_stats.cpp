#include "reports/call_stats.hpp"


namespace talverin::reports {

void CountCalls(const digest::LogPeriod&) { }

}  // namespace talverin::reports
