/*
 * Turns the records of a Squish base into their stored bytes and back, and hashes receiver names
 * for the index. The encoders append fields one after another, so the order of the calls is the
 * layout, while the decoders read the same fields at fixed offsets; a change to one side needs the
 * matching change on the other. Nothing is validated here: lengths, identifiers and frame types
 * pass through as they stand, and judging them is left to the caller.
 */
#include "msgbase/squish_records.hpp"

#include "common/text.hpp"

namespace talverin::msgbase::squish {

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

// `room` bytes of v from `at`, zero-filled where v is shorter.
std::string RawField(std::string_view v, std::size_t at, std::size_t room) {
  std::string f(room, '\0');
  // substr throws when its start lies past the end, so a view too short to reach the field leaves
  // it all zeros.
  if (at < v.size()) v.substr(at, room).copy(f.data(), room);
  return f;
}

}  // namespace

Bytes EncodeBaseRecord(const BaseRecord& r) {
  Bytes b;
  put_u16le(b, r.length);
  put_u16le(b, r.reserved);
  put_u32le(b, r.messageCount);
  put_u32le(b, r.highestMessage);
  put_u32le(b, r.neverPurged);
  put_u32le(b, r.highWater);
  put_u32le(b, r.nextUnique);
  // Forces exactly 80 bytes whatever the string's size, which keeps firstFrame at offset 104.
  put_raw(b, RawField(r.baseName, 0, kBaseNameRoom));
  put_u32le(b, r.firstFrame);
  put_u32le(b, r.lastFrame);
  put_u32le(b, r.firstFree);
  put_u32le(b, r.lastFree);
  put_u32le(b, r.endOfData);
  put_u32le(b, r.messageLimit);
  put_u16le(b, r.keepDays);
  put_u16le(b, r.frameHeaderLength);
  // The tail's size decides the record's size, and r.length is not derived from it: 124 bytes here
  // go with a length of 256.
  put_raw(b, r.reservedTail);
  return b;
}

BaseRecord DecodeBaseRecord(std::string_view v) {
  BaseRecord r;
  r.length = get_u16le(v, 0);
  r.reserved = get_u16le(v, 2);
  r.messageCount = get_u32le(v, 4);
  r.highestMessage = get_u32le(v, 8);
  r.neverPurged = get_u32le(v, 12);
  r.highWater = get_u32le(v, 16);
  r.nextUnique = get_u32le(v, 20);
  r.baseName = RawField(v, 24, kBaseNameRoom);
  r.firstFrame = get_u32le(v, 104);
  r.lastFrame = get_u32le(v, 108);
  r.firstFree = get_u32le(v, 112);
  r.lastFree = get_u32le(v, 116);
  r.endOfData = get_u32le(v, 120);
  r.messageLimit = get_u32le(v, 124);
  r.keepDays = get_u16le(v, 128);
  r.frameHeaderLength = get_u16le(v, 130);
  // A 356-byte record keeps 224 bytes here, so encoding it again gives back its full length.
  r.reservedTail = v.size() > kBaseReservedAt ? std::string(v.substr(kBaseReservedAt)) : "";
  return r;
}

Bytes EncodeFrameHeader(const FrameHeader& h) {
  Bytes b;
  put_u32le(b, h.id);
  put_u32le(b, h.next);
  put_u32le(b, h.previous);
  put_u32le(b, h.frameLength);
  put_u32le(b, h.messageLength);
  put_u32le(b, h.controlLength);
  put_u16le(b, h.type);
  put_u16le(b, h.reserved);
  return b;
}

FrameHeader DecodeFrameHeader(std::string_view v) {
  FrameHeader h;
  h.id = get_u32le(v, 0);
  h.next = get_u32le(v, 4);
  h.previous = get_u32le(v, 8);
  h.frameLength = get_u32le(v, 12);
  h.messageLength = get_u32le(v, 16);
  h.controlLength = get_u32le(v, 20);
  h.type = get_u16le(v, 24);
  h.reserved = get_u16le(v, 26);
  return h;
}

Bytes EncodeMessageHeader(const MessageHeader& h) {
  Bytes b;
  put_u32le(b, h.attributes);
  put_cstr(b, h.from, kNameRoom);
  put_cstr(b, h.to, kNameRoom);
  put_cstr(b, h.subject, kSubjectRoom);
  PutAddress(b, h.orig);
  PutAddress(b, h.dest);
  put_u16le(b, h.writtenDate);
  put_u16le(b, h.writtenTime);
  put_u16le(b, h.arrivedDate);
  put_u16le(b, h.arrivedTime);
  // The cast keeps the bit pattern: -60 is stored as 0xFFC4 and get_i16le restores the sign.
  put_u16le(b, static_cast<std::uint16_t>(h.timeZoneOffset));
  put_u32le(b, h.replyTo);
  for (std::uint32_t link : h.replies) put_u32le(b, link);
  put_u32le(b, h.uniqueId);
  put_cstr(b, h.dateText, kDateTextRoom);
  return b;
}

MessageHeader DecodeMessageHeader(std::string_view v) {
  MessageHeader h;
  h.attributes = get_u32le(v, 0);
  h.from = get_cstr(v, 4, kNameRoom);
  h.to = get_cstr(v, 40, kNameRoom);
  h.subject = get_cstr(v, 76, kSubjectRoom);
  h.orig = GetAddress(v, 148);
  h.dest = GetAddress(v, 156);
  h.writtenDate = get_u16le(v, 164);
  h.writtenTime = get_u16le(v, 166);
  h.arrivedDate = get_u16le(v, 168);
  h.arrivedTime = get_u16le(v, 170);
  h.timeZoneOffset = get_i16le(v, 172);
  h.replyTo = get_u32le(v, 174);
  // The nine links sit at 178, 182 and so on to 210, ending where uniqueId starts at 214.
  for (std::size_t i = 0; i < kReplyLinks; ++i) h.replies[i] = get_u32le(v, 178 + 4 * i);
  h.uniqueId = get_u32le(v, 214);
  h.dateText = get_cstr(v, 218, kDateTextRoom);
  return h;
}

// Appends to b, so a run of records can be gathered in one buffer.
void PutIndexRecord(Bytes& b, const IndexRecord& r) {
  put_u32le(b, r.frame);
  put_u32le(b, r.unique);
  put_u32le(b, r.hash);
}

IndexRecord DecodeIndexRecord(std::string_view v) {
  return {get_u32le(v, 0), get_u32le(v, 4), get_u32le(v, 8)};
}

std::uint32_t ReceiverHash(std::string_view name) {
  std::uint32_t h = 0;
  for (char ch : name) {
    // Unsigned, so that a byte from 0x80 up adds its value and is not sign-extended.
    auto c = static_cast<unsigned char>(AsciiLower(ch));
    h = (h << 4) + c;
    std::uint32_t g = h & 0xF0000000u;
    // With g 0x60000000, 0x60 is or-ed into the low byte. The nibble stays in h until the next
    // shift pushes it out; clearing it here would change the hashes of longer names and miss those
    // already stored.
    if (g != 0) h |= (g >> 24) | g;
  }
  return h & 0x7FFFFFFFu;
}

}  // namespace talverin::msgbase::squish
