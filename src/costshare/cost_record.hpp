// The record of HUBCOST.DAT and NODECOST.DAT: one hub or one node of the
// cost sharing, 1292 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.hpp"

namespace talverin::costshare {

inline constexpr std::size_t kCostRecordSize = 1292;
// Room of each text field (after its length byte).
inline constexpr std::size_t kCostTextRoom = 255;

struct CostRecord {
  std::string sysop;
  std::string node;  // the hub's or node's address text, e.g. 1:234/5
  std::string hub;   // node records: the node's hub; hub records: "0:0/0"
  std::int32_t mailKb = 0;
  std::int32_t reserved = 0;  // carried along unchanged by every operation
  std::int32_t cost = 0;      // cents: a hub's accumulated cost, a node's share
  std::string startDate;
  std::string endDate;

  bool operator==(const CostRecord&) const = default;
};

// Texts longer than their room are cut; the bytes behind a text are zero.
Bytes EncodeCostRecord(const CostRecord& record);
// `bytes` must hold kCostRecordSize bytes.
CostRecord DecodeCostRecord(std::string_view bytes);

}  // namespace talverin::costshare
