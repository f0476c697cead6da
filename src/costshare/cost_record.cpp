#include "costshare/cost_record.hpp"

namespace talverin::costshare {

// Offset  Width  Field
//      0    256  sysop      length byte + 255
//    256    256  node       length byte + 255
//    512    256  hub        length byte + 255
//    768      4  mailKb     signed 32-bit
//    772      4  reserved   signed 32-bit
//    776      4  cost       signed 32-bit, cents
//    780    256  startDate  length byte + 255
//   1036    256  endDate    length byte + 255
//   1292         (end)

Bytes EncodeCostRecord(const CostRecord& r) {
  Bytes b;
  b.reserve(kCostRecordSize);
  put_pascal(b, r.sysop, kCostTextRoom);
  put_pascal(b, r.node, kCostTextRoom);
  put_pascal(b, r.hub, kCostTextRoom);
  put_i32le(b, r.mailKb);
  put_i32le(b, r.reserved);
  put_i32le(b, r.cost);
  put_pascal(b, r.startDate, kCostTextRoom);
  put_pascal(b, r.endDate, kCostTextRoom);
  return b;
}

CostRecord DecodeCostRecord(std::string_view v) {
  CostRecord r;
  r.sysop = get_pascal(v, 0, kCostTextRoom);
  r.node = get_pascal(v, 256, kCostTextRoom);
  r.hub = get_pascal(v, 512, kCostTextRoom);
  r.mailKb = get_i32le(v, 768);
  r.reserved = get_i32le(v, 772);
  r.cost = get_i32le(v, 776);
  r.startDate = get_pascal(v, 780, kCostTextRoom);
  r.endDate = get_pascal(v, 1036, kCostTextRoom);
  return r;
}

}  // namespace talverin::costshare
