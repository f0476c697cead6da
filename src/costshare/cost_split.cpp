#include "costshare/cost_split.hpp"

#include <cmath>

#include "common/file_error.hpp"
#include "common/text.hpp"

namespace talverin::costshare {

std::int32_t HubTotal(const CostRecord& hub, const CostRecords& nodes) {
  std::int32_t total = 0;
  for (const auto& n : nodes) {
    if (n.hub == hub.node) total = CheckedAdd32(total, n.mailKb);
  }
  return total;
}

namespace {

// The share is kept as a 32-bit float between the steps, as the figures that
// nodes have been billed so far were worked out; the arithmetic of each step
// is extended precision.
using Extended = long double;

std::int32_t RoundShare(float s) {
  // A half goes away from zero.
  Extended r = std::round(static_cast<Extended>(s));
  if (!(r >= -2147483648.0L && r <= 2147483647.0L)) return 0;
  return static_cast<std::int32_t>(r);
}

}  // namespace

std::int32_t CostShare(std::string_view mode, std::string_view amountText, std::int32_t c,
                       std::int32_t m, std::int32_t total) {
  if (total <= 0) return 0;
  const Extended quotient = static_cast<Extended>(m) / static_cast<Extended>(total);
  const Extended part = static_cast<Extended>(c) * quotient;
  const Extended amount = TextToInt32(amountText);
  if (mode == "FLAT") return RoundShare(static_cast<float>(part + amount));
  if (mode == "PERCENT") {
    float s = static_cast<float>(part + part);
    s = static_cast<float>((amount / 100) * static_cast<Extended>(s));
    return RoundShare(s);
  }
  // Without a surcharge mode the node pays its plain proportional part.
  return RoundShare(static_cast<float>(part));
}

std::int32_t CostShare(const RunConfig& config, std::int32_t c, std::int32_t m, std::int32_t total) {
  return CostShare(config.addCostType, config.addCostAmount, c, m, total);
}

}  // namespace talverin::costshare
