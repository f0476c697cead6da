/*
 * Converts a message header between its 190-byte disk form and FidoHeader. Encode appends field
 * after field, so the order of its calls sets the offsets, while Decode reads at fixed offsets; a
 * layout change has to be made in both.
 */
#include "msgbase/fido_header.hpp"

namespace talverin::msgbase::fido {

namespace {
constexpr std::size_t kNameRoom = 36;
constexpr std::size_t kSubjectRoom = 72;
constexpr std::size_t kDateTimeRoom = 20;
constexpr std::size_t kDateTimeAt = 144;
}  // namespace

Bytes FidoHeader::Encode() const {
  Bytes b;
  b.reserve(kHeaderSize);
  put_cstr(b, fromName, kNameRoom);
  put_cstr(b, toName, kNameRoom);
  put_cstr(b, subject, kSubjectRoom);
  put_cstr(b, dateTime, kDateTimeRoom, false);
  // The texts before this take 36 + 36 + 72 + 20 = 164 bytes, where Decode finds timesRead, and 13
  // words bring the total to 190.
  put_u16le(b, timesRead);
  put_u16le(b, destNode);
  put_u16le(b, origNode);
  put_u16le(b, cost);
  put_u16le(b, origNet);
  put_u16le(b, destNet);
  put_u16le(b, written.date);
  put_u16le(b, written.time);
  put_u16le(b, arrived.date);
  put_u16le(b, arrived.time);
  put_u16le(b, replyTo);
  put_u16le(b, attribute);
  put_u16le(b, nextReply);
  return b;
}

FidoHeader FidoHeader::Decode(std::string_view bytes) {
  FidoHeader h;
  h.fromName = get_cstr(bytes, 0, kNameRoom);
  h.toName = get_cstr(bytes, 36, kNameRoom);
  h.subject = get_cstr(bytes, 72, kSubjectRoom);
  // substr throws when it starts past the end, hence the size test. get_cstr would not do here: it
  // stops at the first NUL and would lose a time that follows a zeroed date.
  if (bytes.size() > kDateTimeAt) {
    h.dateTime = std::string(bytes.substr(kDateTimeAt, kDateTimeRoom));
    while (!h.dateTime.empty() && h.dateTime.back() == '\0') h.dateTime.pop_back();
  }
  h.timesRead = get_u16le(bytes, 164);
  h.destNode = get_u16le(bytes, 166);
  h.origNode = get_u16le(bytes, 168);
  h.cost = get_u16le(bytes, 170);
  h.origNet = get_u16le(bytes, 172);
  h.destNet = get_u16le(bytes, 174);
  h.written = {get_u16le(bytes, 176), get_u16le(bytes, 178)};
  h.arrived = {get_u16le(bytes, 180), get_u16le(bytes, 182)};
  h.replyTo = get_u16le(bytes, 184);
  h.attribute = get_u16le(bytes, 186);
  h.nextReply = get_u16le(bytes, 188);
  return h;
}

std::string FidoHeader::DateTimeText() const { return get_cstr(dateTime, 0, kDateTimeRoom); }

}  // namespace talverin::msgbase::fido
