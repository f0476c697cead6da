// The text forms of a FidoNet address.
#pragma once

#include <string>
#include <string_view>

#include "msgbase/msg_area.hpp"

namespace talverin::msgbase {

// zone:net/node, with .point when the point is not 0; the zone is always
// shown, also when it is 0.
std::string FormatAddress(const NodeAddress& address);

struct AddressReading {
  NodeAddress address;
  bool valid = false;  // zone, net and node were all numbers
};

// Reads zone:net/node.point with parts missing: a missing zone, net or node
// is taken from `defaults`, a missing point is 0. A point that is not a
// number gives 0 without making the reading invalid.
AddressReading ReadAddressText(std::string_view text, const NodeAddress& defaults);

// The poster's reading of a destination or the own address: zone before the
// first ":", net between it and the first "/", node after the "/" up to a
// ".", and the point after that ".". A part that is empty, not a number or
// outside 0..65535 gives 0.
NodeAddress ParseAddressText(std::string_view text);

}  // namespace talverin::msgbase
