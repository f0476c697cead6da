#include "digest/log_window.hpp"


namespace talverin::digest {

std::string LastRunFileName(const RunConfig&) { return {}; }
void FindPeriodStartDate(const RunConfig&, LogPeriod&) { }
void FindPeriodStartTime(const RunConfig&, LogPeriod&) { }
void FindLastEntryDate(const RunConfig&, LogPeriod&) { }
void FindLastEntryTime(const RunConfig&, LogPeriod&) { }
void LoadPeriod(const RunConfig&, LogPeriod&) { }
void SeekPeriodStart(LineReader&, const LogPeriod&) { }

}  // namespace talverin::digest
