#include "reports/list_parts.hpp"

#include <algorithm>
#include <thread>

namespace talverin::reports {

namespace {
std::optional<bool> inPartsSetting;
}  // namespace

unsigned PartReaders() { return std::clamp(std::thread::hardware_concurrency() / 3, 1u, 4u); }

bool InParts() { return inPartsSetting.value_or(FileCallsMayRunAside() && PartReaders() > 1); }

void SetInPartsForTesting(std::optional<bool> inParts) { inPartsSetting = inParts; }

}  // namespace talverin::reports
