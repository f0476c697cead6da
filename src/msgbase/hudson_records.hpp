// The records of a Hudson message base: five files in one directory that
// hold the messages of up to 200 boards together. All numbers are
// little-endian; texts are a length byte followed by room for the
// characters, the bytes after the text carrying no meaning (we write zeros).
//
//   msginfo.bbs   one counters record (HudsonInfo)
//   msghdr.bbs    one header per message (HudsonHeader)
//   msgidx.bbs    number and board of each header (HudsonIndex)
//   msgtoidx.bbs  receiver of each header (HudsonToIndex)
//   msgtxt.bbs    the text in 256-byte blocks (HudsonTextBlock)
//
// Record k of msghdr.bbs, msgidx.bbs and msgtoidx.bbs describe the same
// message.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"

namespace talverin::msgbase::hudson {

inline constexpr std::size_t kBoards = 200;

// msginfo.bbs, 406 bytes:
//
//   offset size field
//        0    2 lowest message number
//        2    2 highest message number
//        4    2 total number of messages
//        6  400 active messages of boards 1 to 200 (board b at 4 + 2 * b)
struct HudsonInfo {
  static constexpr std::size_t kSize = 406;
  std::uint16_t lowest = 0;
  std::uint16_t highest = 0;
  std::uint16_t total = 0;
  std::array<std::uint16_t, kBoards> active{};  // active[0] is board 1

  Bytes Encode() const;
  // `bytes` must hold kSize bytes.
  static HudsonInfo Decode(std::string_view bytes);
  friend bool operator==(const HudsonInfo&, const HudsonInfo&) = default;
};

// Message attribute bits (header offset 24).
inline constexpr std::uint8_t kDeleted = 0x01;
inline constexpr std::uint8_t kNetPending = 0x02;
inline constexpr std::uint8_t kNetmail = 0x04;
inline constexpr std::uint8_t kPrivate = 0x08;
inline constexpr std::uint8_t kReceived = 0x10;
inline constexpr std::uint8_t kEchoPending = 0x20;
inline constexpr std::uint8_t kLocal = 0x40;

// Network attribute bits (header offset 25).
inline constexpr std::uint8_t kKillSent = 0x01;
inline constexpr std::uint8_t kSent = 0x02;
inline constexpr std::uint8_t kFileAttached = 0x04;
inline constexpr std::uint8_t kCrash = 0x08;
inline constexpr std::uint8_t kReceiptRequest = 0x10;
inline constexpr std::uint8_t kAuditRequest = 0x20;
inline constexpr std::uint8_t kIsReceipt = 0x40;
inline constexpr std::uint8_t kFileRequest = 0x80;

// msghdr.bbs, 187 bytes:
//
//   offset size field
//        0    2 message number
//        2    2 reply to (previous message of the thread)
//        4    2 next reply
//        6    2 times read
//        8    2 first text block
//       10    2 number of text blocks
//       12    2 destination net
//       14    2 destination node
//       16    2 origin net
//       18    2 origin node
//       20    1 destination zone (low 8 bits)
//       21    1 origin zone (low 8 bits)
//       22    2 cost
//       24    1 message attributes
//       25    1 network attributes
//       26    1 board
//       27    6 time written, up to 5 characters HH:MM
//       33    9 date written, up to 8 characters MM-DD-YY
//       42   36 receiver name, up to 35 characters
//       78   36 sender name, up to 35 characters
//      114   73 subject, up to 72 characters
struct HudsonHeader {
  static constexpr std::size_t kSize = 187;
  static constexpr std::size_t kTimeRoom = 5;
  static constexpr std::size_t kDateRoom = 8;
  static constexpr std::size_t kNameRoom = 35;
  static constexpr std::size_t kSubjectRoom = 72;
  static constexpr std::size_t kToAt = 42;

  std::uint16_t number = 0;
  std::uint16_t replyTo = 0;
  std::uint16_t nextReply = 0;
  std::uint16_t timesRead = 0;
  std::uint16_t firstBlock = 0;
  std::uint16_t blockCount = 0;
  std::uint16_t destNet = 0;
  std::uint16_t destNode = 0;
  std::uint16_t origNet = 0;
  std::uint16_t origNode = 0;
  std::uint8_t destZone = 0;
  std::uint8_t origZone = 0;
  std::uint16_t cost = 0;
  std::uint8_t msgAttr = 0;
  std::uint8_t netAttr = 0;
  std::uint8_t board = 0;
  // Texts longer than their room are cut when encoded.
  std::string time;
  std::string date;
  std::string to;
  std::string from;
  std::string subject;

  Bytes Encode() const;
  static HudsonHeader Decode(std::string_view bytes);
  friend bool operator==(const HudsonHeader&, const HudsonHeader&) = default;
};

// msgidx.bbs, 3 bytes: message number (2; 0xFFFF once deleted), board (1).
struct HudsonIndex {
  static constexpr std::size_t kSize = 3;
  static constexpr std::uint16_t kDeletedNumber = 0xFFFF;
  std::uint16_t number = 0;
  std::uint8_t board = 0;

  Bytes Encode() const;
  static HudsonIndex Decode(std::string_view bytes);
  friend bool operator==(const HudsonIndex&, const HudsonIndex&) = default;
};

// msgtoidx.bbs, 36 bytes: the receiver-name field of the header, byte for
// byte ("* Received *" or "* Deleted *" once the message is received or
// deleted).
struct HudsonToIndex {
  static constexpr std::size_t kSize = 36;
  std::string to;

  Bytes Encode() const;
  static HudsonToIndex Decode(std::string_view bytes);
  friend bool operator==(const HudsonToIndex&, const HudsonToIndex&) = default;
};

// msgtxt.bbs, 256 bytes: a length byte (0 to 255) and up to 255 characters.
struct HudsonTextBlock {
  static constexpr std::size_t kSize = 256;
  static constexpr std::size_t kRoom = 255;
  std::string text;

  Bytes Encode() const;
  static HudsonTextBlock Decode(std::string_view bytes);
  friend bool operator==(const HudsonTextBlock&, const HudsonTextBlock&) = default;
};

// A message text as the blocks that store it: every block full but the
// last; an empty text still takes one (empty) block.
std::size_t BlocksFor(std::size_t textSize);
Bytes EncodeText(std::string_view text);
// The text of consecutive blocks, each taken by its length byte.
std::string DecodeText(std::string_view blocks);

}  // namespace talverin::msgbase::hudson
