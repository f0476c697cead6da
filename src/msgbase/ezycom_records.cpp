/*
 * Turns message headers and receiver index entries into little-endian bytes and back, and works
 * out where a board's data lies. Encode appends the fields in turn, so their offsets follow from
 * the order of the calls, while Decode spells the offsets out; a change to one needs the same
 * change in the other. The board number is not checked here, so callers must pass one from 1 to
 * 999.
 */
#include "msgbase/ezycom_records.hpp"

#include <cstdio>

namespace talverin::msgbase::ezycom {

namespace {

void PutAddress(Bytes& b, const NodeAddress& a) {
  put_u16le(b, a.zone);
  put_u16le(b, a.net);
  put_u16le(b, a.node);
  put_u16le(b, a.point);
}

NodeAddress GetAddress(std::string_view v, std::size_t at) {
  return {get_u16le(v, at), get_u16le(v, at + 2), get_u16le(v, at + 4), get_u16le(v, at + 6)};
}

// The remainder keeps the number to three digits, so the name is 11 characters long and fits the
// buffer with its NUL.
std::string BoardFileName(char kind, std::uint16_t board) {
  char name[16];
  std::snprintf(name, sizeof name, "msg%c%03u.bbs", kind, static_cast<unsigned>(board % 1000));
  return name;
}

}  // namespace

// The fields up to `received` take 41 bytes; the three texts with their length bytes add 36, 36
// and 73, which makes 186.
Bytes Header::Encode() const {
  Bytes b;
  b.reserve(kSize);
  put_u16le(b, replyTo);
  put_u16le(b, firstReply);
  put_u32le(b, textOffset);
  put_u32le(b, textLength);
  PutAddress(b, dest);
  PutAddress(b, orig);
  put_u16le(b, cost);
  put_u8(b, attributes);
  put_u8(b, netAttributes);
  put_u8(b, extraAttributes);
  put_u32le(b, written);
  put_u32le(b, received);
  put_pascal(b, toName, kNameRoom);
  put_pascal(b, fromName, kNameRoom);
  put_pascal(b, subject, kSubjectRoom);
  return b;
}

Header Header::Decode(std::string_view v) {
  Header h;
  h.replyTo = get_u16le(v, 0);
  h.firstReply = get_u16le(v, 2);
  h.textOffset = get_u32le(v, 4);
  h.textLength = get_u32le(v, 8);
  h.dest = GetAddress(v, 12);
  h.orig = GetAddress(v, 20);
  h.cost = get_u16le(v, 28);
  h.attributes = get_u8(v, 30);
  h.netAttributes = get_u8(v, 31);
  h.extraAttributes = get_u8(v, 32);
  h.written = get_u32le(v, 33);
  h.received = get_u32le(v, 37);
  h.toName = get_pascal(v, 41, kNameRoom);
  h.fromName = get_pascal(v, 77, kNameRoom);
  h.subject = get_pascal(v, 113, kSubjectRoom);
  return h;
}

Bytes FastRecord::Encode() const {
  Bytes b;
  put_u32le(b, receiverCrc);
  put_u16le(b, board);
  put_u16le(b, number);
  return b;
}

FastRecord FastRecord::Decode(std::string_view v) {
  return {get_u32le(v, 0), get_u16le(v, 4), get_u16le(v, 6)};
}

std::int64_t ExportOffset(std::uint16_t board) { return static_cast<std::int64_t>(board) - 1; }
std::int64_t CountOffset(std::uint16_t board) { return (static_cast<std::int64_t>(board) - 1) * 2; }

std::string HeaderFileName(std::uint16_t board) { return BoardFileName('h', board); }
std::string TextFileName(std::uint16_t board) { return BoardFileName('t', board); }

// One is taken off before the division so that board 100 still falls in AREA1 and 101 opens AREA2.
std::string AreaDirectoryName(std::uint16_t board) {
  return "AREA" + std::to_string((static_cast<int>(board) - 1) / 100 + 1);
}

}  // namespace talverin::msgbase::ezycom
