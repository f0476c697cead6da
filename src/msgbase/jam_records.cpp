/*
 * Turns the records of a message base into little-endian bytes and back, without touching files.
 * Fields are written one by one, so the layout on disk depends on the order of the calls here and
 * not on the structs' memory layout. A message header is decoded in two steps: DecodeFixed yields
 * the subfield length, the caller fetches that many bytes, and DecodeSubfields splits them up.
 */
#include "msgbase/jam_records.hpp"

namespace talverin::msgbase::jam {

namespace {

// The 24 bytes are the signature and the five 32-bit numbers written before the filler.
constexpr std::size_t kBaseReserved = kBaseHeaderSize - 24;

bool HasSignature(std::string_view bytes) { return bytes.substr(0, 4) == kSignature; }

}  // namespace

Bytes Encode(const BaseHeader& h) {
  Bytes b;
  b.reserve(kBaseHeaderSize);
  put_raw(b, kSignature);
  put_u32le(b, h.dateCreated);
  put_u32le(b, h.modCounter);
  put_u32le(b, h.activeMessages);
  put_u32le(b, h.passwordCrc);
  put_u32le(b, h.baseMessageNumber);
  put_zeros(b, kBaseReserved);
  return b;
}

bool Decode(std::string_view bytes, BaseHeader& h) {
  // The size test covers every fixed offset read below, and a refused header leaves h unchanged.
  if (bytes.size() < kBaseHeaderSize || !HasSignature(bytes)) return false;
  h.dateCreated = get_u32le(bytes, 4);
  h.modCounter = get_u32le(bytes, 8);
  h.activeMessages = get_u32le(bytes, 12);
  h.passwordCrc = get_u32le(bytes, 16);
  h.baseMessageNumber = get_u32le(bytes, 20);
  return true;
}

// Each subfield costs its 8-byte head as well: data of 5 and 0 bytes gives 13 + 8 = 21.
std::uint32_t SubfieldBytes(const std::vector<Subfield>& subfields) {
  std::uint32_t n = 0;
  for (const auto& s : subfields) n += static_cast<std::uint32_t>(kSubfieldHead + s.data.size());
  return n;
}

Bytes Encode(const MessageHeader& h) {
  Bytes b;
  // Computed afresh; h.subfieldLength is ignored, so the caller need not update it after changing
  // the subfields.
  const std::uint32_t subfieldLength = SubfieldBytes(h.subfields);
  b.reserve(kFixedHeaderSize + subfieldLength);
  put_raw(b, kSignature);
  put_u16le(b, h.revision);
  put_u16le(b, h.reserved);
  put_u32le(b, subfieldLength);
  // This order is the file layout and must stay the same as that of the pointer list in
  // DecodeFixed.
  for (std::uint32_t v : {h.timesRead, h.msgIdCrc, h.replyCrc, h.replyTo, h.firstReply,
                          h.nextReply, h.dateWritten, h.dateReceived, h.dateProcessed,
                          h.messageNumber, h.attribute, h.attribute2, h.textOffset,
                          h.textLength, h.passwordCrc, h.cost}) {
    put_u32le(b, v);
  }
  for (const auto& s : h.subfields) {
    put_u16le(b, s.id);
    put_u16le(b, s.highId);
    put_u32le(b, static_cast<std::uint32_t>(s.data.size()));
    put_raw(b, s.data);
  }
  return b;
}

bool DecodeFixed(std::string_view bytes, MessageHeader& h) {
  if (bytes.size() < kFixedHeaderSize || !HasSignature(bytes)) return false;
  h.revision = get_u16le(bytes, 4);
  h.reserved = get_u16le(bytes, 6);
  h.subfieldLength = get_u32le(bytes, 8);
  std::uint32_t* fields[] = {&h.timesRead,     &h.msgIdCrc,      &h.replyCrc,    &h.replyTo,
                             &h.firstReply,    &h.nextReply,     &h.dateWritten, &h.dateReceived,
                             &h.dateProcessed, &h.messageNumber, &h.attribute,   &h.attribute2,
                             &h.textOffset,    &h.textLength,    &h.passwordCrc, &h.cost};
  // The signature, two 16-bit fields and the subfield length take 12 bytes; sixteen numbers of 4
  // bytes then end at 76.
  std::size_t at = 12;
  for (std::uint32_t* f : fields) {
    *f = get_u32le(bytes, at);
    at += 4;
  }
  h.subfields.clear();
  return true;
}

bool DecodeSubfields(std::string_view bytes, std::vector<Subfield>& out) {
  out.clear();
  std::size_t at = 0;
  while (at < bytes.size()) {
    // Both tests compare with the bytes left, so a huge length cannot overflow a sum. In an area
    // of 20 bytes, a subfield with 4 data bytes ends at 12 and leaves 8, room for one more head
    // with length 0; length 1 fails. After a failure, `out` holds the subfields decoded so far.
    if (bytes.size() - at < kSubfieldHead) return false;
    Subfield s;
    s.id = get_u16le(bytes, at);
    s.highId = get_u16le(bytes, at + 2);
    const std::uint32_t length = get_u32le(bytes, at + 4);
    at += kSubfieldHead;
    if (length > bytes.size() - at) return false;
    s.data = std::string(bytes.substr(at, length));
    at += length;
    out.push_back(std::move(s));
  }
  return true;
}

Bytes Encode(const IndexRecord& r) {
  Bytes b;
  put_u32le(b, r.receiverCrc);
  put_u32le(b, r.headerOffset);
  return b;
}

IndexRecord DecodeIndex(std::string_view bytes, std::size_t at) {
  return {get_u32le(bytes, at), get_u32le(bytes, at + 4)};
}

Bytes Encode(const LastReadRecord& r) {
  Bytes b;
  put_u32le(b, r.userCrc);
  put_u32le(b, r.userId);
  put_u32le(b, r.lastRead);
  put_u32le(b, r.highRead);
  return b;
}

LastReadRecord DecodeLastRead(std::string_view bytes, std::size_t at) {
  // The values are matched to the members by position, so the member order of LastReadRecord must
  // follow the file layout.
  return {get_u32le(bytes, at), get_u32le(bytes, at + 4), get_u32le(bytes, at + 8),
          get_u32le(bytes, at + 12)};
}

}  // namespace talverin::msgbase::jam
