#include "reports/list_parts.hpp"

#include <algorithm>
#include <thread>

namespace talverin::reports {

namespace {
std::optional<bool> inPartsSetting;
}  // namespace

// The log passes read in parts run beside the transfer passes of both
// directions, which head the run and take most of the processors: more than
// two readers each only crowd them (a first run over a gigabyte log on 15
// processors ended a tenth of a second sooner with two than with four, the
// lists' totals read with two as well).
unsigned PartReaders() { return std::clamp(std::thread::hardware_concurrency() / 5, 1u, 2u); }

bool InParts() { return inPartsSetting.value_or(FileCallsMayRunAside() && PartReaders() > 1); }

void SetInPartsForTesting(std::optional<bool> inParts) { inPartsSetting = inParts; }

}  // namespace talverin::reports
