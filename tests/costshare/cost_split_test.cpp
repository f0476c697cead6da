/*
 * Checks the arithmetic that divides a hub's cost among its nodes: HubTotal adds up the kilobytes
 * of one hub's nodes, and CostShare turns a cost, a node's kilobytes and that total into the
 * node's share in whole cents. The tables cover the surcharge modes, rounding, range and a total
 * of zero. The figures depend on the precision of the arithmetic, so the build itself is tied to
 * it.
 */
#include "costshare/cost_split.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "common/file_error.hpp"

namespace talverin::costshare {
namespace {

// Stops the build where long double has another precision, for example 53 bits, since rounding at
// half a cent could then differ from the values below.
static_assert(std::numeric_limits<long double>::digits == 64,
              "the shares are worked out in 80-bit extended precision");

// One row of a table; the values go to CostShare in this order, and want is the share expected
// back.
struct ShareCase {
  const char* mode;
  const char* amount;
  std::int32_t c, m, total;
  std::int32_t want;
};

TEST(CostShare, WorkedValues) {
  // FLAT adds the amount to the proportional part: 1000 * 30 / 120 + 25 = 275. With PERCENT, 50
  // gives that part unchanged, 250, while 10 gives 50 and 100 gives 500. A total of 0 gives 0 in
  // both modes, so nothing is divided by it.
  const ShareCase cases[] = {
      {"FLAT", "25", 1000, 30, 120, 275},
      {"FLAT", "25", 1000, 90, 120, 775},
      {"PERCENT", "50", 1000, 30, 120, 250},
      {"PERCENT", "50", 1000, 90, 120, 750},
      {"PERCENT", "10", 1000, 30, 120, 50},
      {"PERCENT", "100", 1000, 30, 120, 500},
      {"FLAT", "0", 100, 1, 3, 33},
      {"FLAT", "0", 100, 2, 3, 67},
      {"FLAT", "0", 1, 1, 2, 1},  // 0.5 goes away from zero
      {"FLAT", "25", 1000, 30, 0, 0},
      {"PERCENT", "50", 1000, 30, 0, 0},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(CostShare(k.mode, k.amount, k.c, k.m, k.total), k.want)
        << k.mode << " " << k.amount << " C=" << k.c << " m=" << k.m << " M=" << k.total;
  }
}

TEST(CostShare, EdgesOfTheArithmetic) {
  // 33554433 is 2^25 + 1, which needs 26 bits; a 32-bit float holds 24, so it becomes 33554432. A
  // share beyond the 32-bit integer range gives 0 and is not clamped to the limit, while the
  // lowest value, -2147483648, is still in range and is kept.
  const ShareCase cases[] = {
      {"FLAT", "0", -1, 1, 2, -1},               // -0.5 goes away from zero too
      {"FLAT", "abc", 1000, 30, 120, 250},       // an amount that is no number counts 0
      {"FLAT", "25", 0, 0, 0, 0},                // no kilobytes at all: no surcharge either
      {"FLAT", "0", 33554433, 1, 1, 33554432},   // the share is kept as a 32-bit float
      {"FLAT", "2147483647", 2147483647, 1, 1, 0},  // out of the 32-bit range
      {"PERCENT", "100", 2147483647, 1, 1, 0},
      {"FLAT", "-2147483648", 0, 1, 1, std::numeric_limits<std::int32_t>::min()},
      {"FLAT", "0", 40000, 1, 1, 40000},         // more than 32767 cents stays whole
  };
  for (const auto& k : cases) {
    EXPECT_EQ(CostShare(k.mode, k.amount, k.c, k.m, k.total), k.want)
        << k.mode << " " << k.amount << " C=" << k.c << " m=" << k.m << " M=" << k.total;
  }
}

TEST(CostShare, AnyOtherModeGivesThePlainProportionalPart) {
  const ShareCase cases[] = {
      {"", "", 1000, 30, 120, 250},
      {"flat", "25", 1000, 30, 120, 250},  // modes compare case-sensitively
      {"percent", "50", 100, 2, 3, 67},
      {"", "", 1, 1, 2, 1},
      {"", "", 1000, 30, 0, 0},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(CostShare(k.mode, k.amount, k.c, k.m, k.total), k.want) << "mode '" << k.mode << "'";
  }
}

TEST(CostShare, ReadsTheSurchargeFromTheConfiguration) {
  RunConfig config;
  config.addCostType = "FLAT";
  config.addCostAmount = "25";
  EXPECT_EQ(CostShare(config, 1000, 30, 120), 275);
}

CostRecord Node(const char* node, const char* hub, std::int32_t kb) {
  CostRecord r;
  r.node = node;
  r.hub = hub;
  r.mailKb = kb;
  return r;
}

TEST(HubTotal, SumsTheNodesOfExactlyThatHub) {
  CostRecord hub;
  hub.node = "1:100/0";
  // The last two hubs differ from 1:100/0 by a blank and by one more 0; a match by prefix or after
  // trimming would add their 1000 to the 30 + 90.
  CostRecords nodes = {Node("1:100/5", "1:100/0", 30), Node("1:200/9", "1:200/0", 500),
                       Node("1:100/7", "1:100/0", 90), Node("1:100/8", "1:100/0 ", 1000),
                       Node("1:100/9", "1:100/00", 1000)};
  EXPECT_EQ(HubTotal(hub, nodes), 120);
}

TEST(HubTotal, OverflowEndsTheRun) {
  CostRecord hub;
  hub.node = "1:100/0";
  // 2147483647 + 1 does not fit the 32-bit sum. It has to end in a FileError and not wrap to a
  // negative total, which CostShare would then divide by.
  CostRecords nodes = {Node("1:100/5", "1:100/0", 2147483647), Node("1:100/7", "1:100/0", 1)};
  try {
    HubTotal(hub, nodes);
    FAIL() << "no overflow";
  } catch (const FileError& e) {
    EXPECT_EQ(e.code(), kOverflow);
  }
}

}  // namespace
}  // namespace talverin::costshare
