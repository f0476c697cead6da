#include "costshare/accumulate.hpp"


namespace talverin::costshare {

void AccumulateCosts(const RunConfig&, const digest::LogPeriod&) { }

}  // namespace talverin::costshare
