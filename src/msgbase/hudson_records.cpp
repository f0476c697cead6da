/*
 * Turns the Hudson records into their on-disk bytes and back, and splits message text into blocks.
 * Each encoder appends its fields in file order, so a field's place follows from the widths before
 * it, while the decoders read at fixed offsets. A change to a field's order or width therefore has
 * to be made on both sides. EncodeText and DecodeText build on the text block record, with
 * BlocksFor giving the number of blocks.
 */
#include "msgbase/hudson_records.hpp"

#include <algorithm>

namespace talverin::msgbase::hudson {

Bytes HudsonInfo::Encode() const {
  Bytes b;
  b.reserve(kSize);
  put_u16le(b, lowest);
  put_u16le(b, highest);
  put_u16le(b, total);
  for (std::uint16_t count : active) put_u16le(b, count);
  return b;
}

HudsonInfo HudsonInfo::Decode(std::string_view bytes) {
  HudsonInfo info;
  info.lowest = get_u16le(bytes, 0);
  info.highest = get_u16le(bytes, 2);
  info.total = get_u16le(bytes, 4);
  // Board 1 is read at offset 6 and board 200 (i = 199) at 404, which ends the record at 406.
  for (std::size_t i = 0; i < kBoards; ++i) info.active[i] = get_u16le(bytes, 6 + 2 * i);
  return info;
}

Bytes HudsonHeader::Encode() const {
  Bytes b;
  b.reserve(kSize);
  put_u16le(b, number);
  put_u16le(b, replyTo);
  put_u16le(b, nextReply);
  put_u16le(b, timesRead);
  put_u16le(b, firstBlock);
  put_u16le(b, blockCount);
  put_u16le(b, destNet);
  put_u16le(b, destNode);
  put_u16le(b, origNet);
  put_u16le(b, origNode);
  put_u8(b, destZone);
  put_u8(b, origZone);
  put_u16le(b, cost);
  put_u8(b, msgAttr);
  put_u8(b, netAttr);
  put_u8(b, board);
  // Each text takes its room plus the length byte: time starts at 27 and fills 6 bytes, so date
  // starts at 33.
  put_pascal(b, time, kTimeRoom);
  put_pascal(b, date, kDateRoom);
  put_pascal(b, to, kNameRoom);
  put_pascal(b, from, kNameRoom);
  put_pascal(b, subject, kSubjectRoom);
  return b;
}

HudsonHeader HudsonHeader::Decode(std::string_view bytes) {
  HudsonHeader h;
  h.number = get_u16le(bytes, 0);
  h.replyTo = get_u16le(bytes, 2);
  h.nextReply = get_u16le(bytes, 4);
  h.timesRead = get_u16le(bytes, 6);
  h.firstBlock = get_u16le(bytes, 8);
  h.blockCount = get_u16le(bytes, 10);
  h.destNet = get_u16le(bytes, 12);
  h.destNode = get_u16le(bytes, 14);
  h.origNet = get_u16le(bytes, 16);
  h.origNode = get_u16le(bytes, 18);
  h.destZone = get_u8(bytes, 20);
  h.origZone = get_u8(bytes, 21);
  h.cost = get_u16le(bytes, 22);
  h.msgAttr = get_u8(bytes, 24);
  h.netAttr = get_u8(bytes, 25);
  h.board = get_u8(bytes, 26);
  h.time = get_pascal(bytes, 27, kTimeRoom);
  h.date = get_pascal(bytes, 33, kDateRoom);
  h.to = get_pascal(bytes, kToAt, kNameRoom);
  h.from = get_pascal(bytes, 78, kNameRoom);
  h.subject = get_pascal(bytes, 114, kSubjectRoom);
  return h;
}

Bytes HudsonIndex::Encode() const {
  Bytes b;
  put_u16le(b, number);
  put_u8(b, board);
  return b;
}

HudsonIndex HudsonIndex::Decode(std::string_view bytes) {
  return {get_u16le(bytes, 0), get_u8(bytes, 2)};
}

Bytes HudsonToIndex::Encode() const {
  Bytes b;
  // Sharing the header's name room keeps this entry at 1 + 35 = 36 bytes, equal to the header's
  // receiver field.
  put_pascal(b, to, HudsonHeader::kNameRoom);
  return b;
}

HudsonToIndex HudsonToIndex::Decode(std::string_view bytes) {
  return {get_pascal(bytes, 0, HudsonHeader::kNameRoom)};
}

Bytes HudsonTextBlock::Encode() const {
  Bytes b;
  b.reserve(kSize);
  put_pascal(b, text, kRoom);
  return b;
}

HudsonTextBlock HudsonTextBlock::Decode(std::string_view bytes) {
  return {get_pascal(bytes, 0, kRoom)};
}

std::size_t BlocksFor(std::size_t textSize) {
  // Rounds up: 255 characters give 509 / 255 = 1 block, 256 give 510 / 255 = 2. Zero would round
  // to no block, hence its own case.
  return textSize == 0 ? 1 : (textSize + HudsonTextBlock::kRoom - 1) / HudsonTextBlock::kRoom;
}

Bytes EncodeText(std::string_view text) {
  Bytes b;
  std::size_t blocks = BlocksFor(text.size());
  b.reserve(blocks * HudsonTextBlock::kSize);
  for (std::size_t i = 0; i < blocks; ++i) {
    // substr throws when its start lies past the end, so the start is capped at the text's size. A
    // text of 300 characters is cut into 255 and 45.
    put_pascal(b, text.substr(std::min(text.size(), i * HudsonTextBlock::kRoom), HudsonTextBlock::kRoom),
               HudsonTextBlock::kRoom);
  }
  return b;
}

std::string DecodeText(std::string_view blocks) {
  std::string text;
  // A partial block at the end is ignored: of 600 bytes, the blocks at 0 and 256 are read and the
  // last 88 skipped.
  for (std::size_t at = 0; at + HudsonTextBlock::kSize <= blocks.size(); at += HudsonTextBlock::kSize) {
    text += HudsonTextBlock::Decode(blocks.substr(at, HudsonTextBlock::kSize)).text;
  }
  return text;
}

}  // namespace talverin::msgbase::hudson
