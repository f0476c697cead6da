// The records and file names of an Ezycom message base.
//
// Each board has a header file msgh###.bbs (186-byte records, message n at
// record n - 1) and a text file msgt###.bbs (the texts one after another,
// each ended by a carriage return and a NUL) in an area directory AREAn of
// the message-base directory, n grouping the boards by hundreds. Three files
// shared by all boards lie in the message-base directory itself: the
// receiver index msgfast.bbs, the export flags msgexprt.bbs and the message
// counts msgcount.bbs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "msgbase/msg_area.hpp"

namespace talverin::msgbase::ezycom {

// Boards are numbered 1 to 999: the file names have room for three digits.
inline constexpr std::uint16_t kLastBoard = 999;

// Message attributes (header offset 30).
inline constexpr std::uint8_t kDeleted = 0x01;
inline constexpr std::uint8_t kNetPending = 0x02;
inline constexpr std::uint8_t kPrivate = 0x08;
inline constexpr std::uint8_t kReceived = 0x10;
inline constexpr std::uint8_t kEchoPending = 0x20;
inline constexpr std::uint8_t kLocal = 0x40;
// Network attributes (header offset 31).
inline constexpr std::uint8_t kKillSent = 0x01;
inline constexpr std::uint8_t kSent = 0x02;
inline constexpr std::uint8_t kFileAttached = 0x04;
inline constexpr std::uint8_t kCrash = 0x08;
inline constexpr std::uint8_t kFileRequest = 0x10;
inline constexpr std::uint8_t kReceiptRequest = 0x20;
inline constexpr std::uint8_t kIsReceipt = 0x80;

// One record of msgh###.bbs (little-endian; texts are a length byte and
// room for the characters; dates are DOS packed date-times stored as one
// 32-bit value, time word first):
//
//   offset size field
//        0    2 reply to
//        2    2 first reply
//        4    4 offset of the text in msgt###.bbs
//        8    4 length of the text, its carriage return and NUL included
//       12    8 destination zone, net, node, point
//       20    8 origin zone, net, node, point
//       28    2 cost
//       30    1 message attributes
//       31    1 network attributes
//       32    1 extra attributes
//       33    4 date written
//       37    4 date received
//       41   36 receiver name (35 characters)
//       77   36 sender name (35 characters)
//      113   73 subject (72 characters)
struct Header {
  static constexpr std::size_t kSize = 186;
  static constexpr std::size_t kNameRoom = 35;
  static constexpr std::size_t kSubjectRoom = 72;

  std::uint16_t replyTo = 0;
  std::uint16_t firstReply = 0;
  std::uint32_t textOffset = 0;
  std::uint32_t textLength = 0;
  NodeAddress dest;
  NodeAddress orig;
  std::uint16_t cost = 0;
  std::uint8_t attributes = 0;
  std::uint8_t netAttributes = 0;
  std::uint8_t extraAttributes = 0;
  std::uint32_t written = 0;
  std::uint32_t received = 0;
  std::string toName;
  std::string fromName;
  std::string subject;

  // Exactly kSize bytes; texts longer than their room are cut.
  Bytes Encode() const;
  // The first kSize bytes of `bytes` (a shorter view reads as zeros).
  static Header Decode(std::string_view bytes);
  friend bool operator==(const Header&, const Header&) = default;
};

// One record of msgfast.bbs, appended for every saved message that is not
// yet received:
//
//   offset size field
//        0    4 receiver checksum (UpperNameCrc of the receiver name)
//        4    2 board
//        6    2 message number, its low 16 bits
struct FastRecord {
  static constexpr std::size_t kSize = 8;

  std::uint32_t receiverCrc = 0;
  std::uint16_t board = 0;
  std::uint16_t number = 0;

  Bytes Encode() const;
  static FastRecord Decode(std::string_view bytes);
  friend bool operator==(const FastRecord&, const FastRecord&) = default;
};

// msgexprt.bbs: one byte per board at board - 1, 1 while the board has
// messages waiting for export. msgcount.bbs: one 16-bit count per board at
// (board - 1) * 2. Both are made in full when they are created.
inline constexpr std::size_t kExportFileSize = 1024;
inline constexpr std::size_t kCountFileSize = 2048;
std::int64_t ExportOffset(std::uint16_t board);
std::int64_t CountOffset(std::uint16_t board);

// Names as this program creates them; existing files are found in any case.
inline constexpr std::string_view kFastFile = "msgfast.bbs";
inline constexpr std::string_view kExportFile = "msgexprt.bbs";
inline constexpr std::string_view kCountFile = "msgcount.bbs";
// "msgh012.bbs" and "msgt012.bbs".
std::string HeaderFileName(std::uint16_t board);
std::string TextFileName(std::uint16_t board);
// "AREA1" for boards 1 to 100, "AREA2" for 101 to 200, ...
std::string AreaDirectoryName(std::uint16_t board);

}  // namespace talverin::msgbase::ezycom
