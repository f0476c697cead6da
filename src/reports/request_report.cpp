#include "reports/request_report.hpp"


namespace talverin::reports {

void WriteRequestReport(const RunConfig&, const digest::LogPeriod&) { }

}  // namespace talverin::reports
