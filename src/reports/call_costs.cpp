#include "reports/call_costs.hpp"


namespace talverin::reports {

void PriceCalls(const RunConfig&, const digest::LogPeriod&) { }
void SaveLastRun(const RunConfig&, const digest::LogPeriod&) { }

}  // namespace talverin::reports
