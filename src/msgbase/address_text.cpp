#include "msgbase/address_text.hpp"

#include "common/text.hpp"
#include "msgbase/number_text.hpp"

namespace talverin::msgbase {

namespace {

std::string_view StripBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::uint16_t WordOrZero(std::string_view text) {
  std::uint16_t v;
  ReadWord(text, v);
  return v;
}

}  // namespace

std::string FormatAddress(const NodeAddress& a) {
  std::string s = std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
  if (a.point != 0) s += "." + std::to_string(a.point);
  return s;
}

AddressReading ReadAddressText(std::string_view text, const NodeAddress& defaults) {
  std::string upper(StripBlanks(text));
  for (char& c : upper) c = AsciiUpper(c);
  std::string_view rest = upper;
  AddressReading r;
  r.address = defaults;
  r.address.point = 0;
  bool valid = true;
  if (std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
    valid &= ReadWord(rest.substr(0, colon), r.address.zone);
    rest = rest.substr(colon + 1);
  }
  if (std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
    valid &= ReadWord(rest.substr(0, slash), r.address.net);
    rest = rest.substr(slash + 1);
  }
  if (std::size_t dot = rest.find('.'); dot != std::string_view::npos) {
    ReadWord(rest.substr(dot + 1), r.address.point);
    rest = rest.substr(0, dot);
  }
  rest = StripBlanks(rest);
  if (!rest.empty()) valid &= ReadWord(rest, r.address.node);
  r.valid = valid;
  return r;
}

NodeAddress ParseAddressText(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::size_t colon = text.find(':');
  std::size_t slash = text.find('/');
  // A missing ":" leaves the zone empty and starts the net at the text's
  // beginning; a missing "/" leaves the net empty and makes the whole text
  // the node.
  std::string_view zone = colon == std::string_view::npos ? std::string_view{} : text.substr(0, colon);
  std::size_t netStart = colon == std::string_view::npos ? 0 : colon + 1;
  std::string_view net;
  if (slash != std::string_view::npos && slash > netStart) net = text.substr(netStart, slash - netStart);
  std::string_view node = slash == std::string_view::npos ? text : text.substr(slash + 1);
  // A point system's address carries its point after the node: without it
  // the reports would go to the point's boss node.
  std::string_view point;
  if (std::size_t dot = node.find('.'); dot != std::string_view::npos) {
    point = node.substr(dot + 1);
    node = node.substr(0, dot);
  }
  NodeAddress a;
  a.zone = WordOrZero(zone);
  a.net = WordOrZero(net);
  a.node = WordOrZero(node);
  a.point = WordOrZero(point);
  return a;
}

}  // namespace talverin::msgbase
