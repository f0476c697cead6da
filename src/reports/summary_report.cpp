#include "reports/summary_report.hpp"


namespace talverin::reports {

void WriteSummaryReport(const RunConfig&, const digest::LogPeriod&) { }

}  // namespace talverin::reports
