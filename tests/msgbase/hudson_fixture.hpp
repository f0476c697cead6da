// Hudson message-base bytes built by hand from the published record
// layouts, field by field, so that the tests compare our files with bytes
// that no code of ours produced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace talverin::msgbase::testing {

inline std::string U16(std::uint16_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
inline std::string U8(std::uint8_t v) { return std::string(1, static_cast<char>(v)); }
// A length byte and `room` bytes: the text, then zeros.
inline std::string Pascal(const std::string& text, std::size_t room) {
  return U8(static_cast<std::uint8_t>(text.size())) + text + std::string(room - text.size(), '\0');
}

// msginfo.bbs: lowest, highest, total, then the 200 per-board counters
// (only the boards named in `active` are not zero).
inline std::string InfoBytes(std::uint16_t lowest, std::uint16_t highest, std::uint16_t total,
                             const std::vector<std::pair<int, std::uint16_t>>& active = {}) {
  std::string b = U16(lowest) + U16(highest) + U16(total) + std::string(400, '\0');
  for (auto [board, count] : active) b.replace(4 + 2 * board, 2, U16(count));
  return b;
}

struct HeaderBytes {
  std::uint16_t number = 0, replyTo = 0, nextReply = 0, timesRead = 0;
  std::uint16_t firstBlock = 0, blockCount = 1;
  std::uint16_t destNet = 0, destNode = 0, origNet = 0, origNode = 0;
  std::uint8_t destZone = 0, origZone = 0;
  std::uint16_t cost = 0;
  std::uint8_t msgAttr = 0, netAttr = 0, board = 0;
  std::string time = "00:00", date = "00-00-00";
  std::string to = "* Blank *", from = "* Blank *", subject = "* Blank *";

  // msghdr.bbs record, 187 bytes.
  std::string Bytes() const {
    return U16(number) + U16(replyTo) + U16(nextReply) + U16(timesRead) + U16(firstBlock) +
           U16(blockCount) + U16(destNet) + U16(destNode) + U16(origNet) + U16(origNode) +
           U8(destZone) + U8(origZone) + U16(cost) + U8(msgAttr) + U8(netAttr) + U8(board) +
           Pascal(time, 5) + Pascal(date, 8) + Pascal(to, 35) + Pascal(from, 35) + Pascal(subject, 72);
  }
  // msgidx.bbs record, 3 bytes.
  std::string IndexBytes() const { return U16(number) + U8(board); }
  // msgtoidx.bbs record, 36 bytes.
  std::string ToIndexBytes() const { return Pascal(to, 35); }
};

// msgtxt.bbs blocks of the given contents, each 256 bytes.
inline std::string Blocks(const std::vector<std::string>& contents) {
  std::string b;
  for (const auto& c : contents) b += Pascal(c, 255);
  return b;
}

}  // namespace talverin::msgbase::testing
