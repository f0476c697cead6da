// The records of a JAM message base. A base is four files that share one
// base path: ".jhr" (the base header, then every message header with its
// subfields), ".jdt" (the texts), ".jdx" (one index record per message
// number) and ".jlr" (last-read records). All numbers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"

namespace talverin::msgbase::jam {

inline constexpr std::string_view kSignature{"JAM\0", 4};
inline constexpr std::uint32_t kNoCrc = 0xFFFFFFFF;

// Base header, at offset 0 of ".jhr":
//
//   offset size field
//        0    4 signature "JAM" and a NUL
//        4    4 date created, seconds since 1970
//        8    4 modification counter
//       12    4 number of active messages
//       16    4 password CRC (0xFFFFFFFF: none)
//       20    4 base message number: the number of the first index record
//       24 1000 reserved, zero
inline constexpr std::size_t kBaseHeaderSize = 1024;

struct BaseHeader {
  std::uint32_t dateCreated = 0;
  std::uint32_t modCounter = 0;
  std::uint32_t activeMessages = 0;
  std::uint32_t passwordCrc = kNoCrc;
  std::uint32_t baseMessageNumber = 1;
  friend bool operator==(const BaseHeader&, const BaseHeader&) = default;
};

Bytes Encode(const BaseHeader& h);
// False when the bytes are fewer than 1024 or do not start with the
// signature.
bool Decode(std::string_view bytes, BaseHeader& h);

// Message header: a fixed part of 76 bytes, then `subfieldLength` bytes of
// subfields.
//
//   offset size field
//        0    4 signature "JAM" and a NUL
//        4    2 revision (1)
//        6    2 reserved
//        8    4 length of the subfields that follow
//       12    4 times read
//       16    4 CRC of the MSGID text
//       20    4 CRC of the REPLY text
//       24    4 reply to
//       28    4 first reply
//       32    4 next reply (sibling)
//       36    4 date written, seconds since 1970
//       40    4 date received
//       44    4 date processed
//       48    4 message number
//       52    4 attribute bits
//       56    4 second attribute word
//       60    4 offset of the text in ".jdt"
//       64    4 length of the text
//       68    4 password CRC
//       72    4 cost
inline constexpr std::size_t kFixedHeaderSize = 76;
// The subfields of one header stay below this many bytes.
inline constexpr std::size_t kSubfieldRoom = 4000;

// Subfield: 16-bit identifier, 16-bit high identifier (0), 32-bit data
// length, then the data (no length byte, no NUL).
inline constexpr std::size_t kSubfieldHead = 8;

enum SubfieldId : std::uint16_t {
  kOrigAddress = 0,
  kDestAddress = 1,
  kSenderName = 2,
  kReceiverName = 3,
  kMsgId = 4,
  kReplyId = 5,
  kSubject = 6,
  kPid = 7,
  kFileRequestSubject = 11,
  kKludge = 2000,
  kPath = 2002,
};

struct Subfield {
  std::uint16_t id = 0;
  std::uint16_t highId = 0;
  std::string data;
  friend bool operator==(const Subfield&, const Subfield&) = default;
};

struct MessageHeader {
  std::uint16_t revision = 1;
  std::uint16_t reserved = 0;
  std::uint32_t subfieldLength = 0;
  std::uint32_t timesRead = 0;
  std::uint32_t msgIdCrc = kNoCrc;
  std::uint32_t replyCrc = kNoCrc;
  std::uint32_t replyTo = 0;
  std::uint32_t firstReply = 0;
  std::uint32_t nextReply = 0;
  std::uint32_t dateWritten = 0;
  std::uint32_t dateReceived = 0;
  std::uint32_t dateProcessed = 0;
  std::uint32_t messageNumber = 0;
  std::uint32_t attribute = 0;
  std::uint32_t attribute2 = 0;
  std::uint32_t textOffset = 0;
  std::uint32_t textLength = 0;
  std::uint32_t passwordCrc = kNoCrc;
  std::uint32_t cost = 0;
  std::vector<Subfield> subfields;
  friend bool operator==(const MessageHeader&, const MessageHeader&) = default;
};

// The size of the subfields once encoded.
std::uint32_t SubfieldBytes(const std::vector<Subfield>& subfields);
// The fixed part (its subfield length the sum of the subfields) followed by
// the subfields.
Bytes Encode(const MessageHeader& h);
// The fixed part only; false when shorter than 76 bytes or without the
// signature. The subfields are left empty.
bool DecodeFixed(std::string_view bytes, MessageHeader& h);
// The subfield area of a header; false when a subfield runs past its end.
bool DecodeSubfields(std::string_view bytes, std::vector<Subfield>& out);

// Index record (".jdx"): the record of message n is record
// n - base message number.
//
//   offset size field
//        0    4 NameCrc of the receiver name
//        4    4 offset of the message header in ".jhr"
inline constexpr std::size_t kIndexRecordSize = 8;

struct IndexRecord {
  std::uint32_t receiverCrc = kNoCrc;
  std::uint32_t headerOffset = 0;
  friend bool operator==(const IndexRecord&, const IndexRecord&) = default;
};

Bytes Encode(const IndexRecord& r);
// Reads the 8 bytes at `at` of the view (short views read as zeros).
IndexRecord DecodeIndex(std::string_view bytes, std::size_t at = 0);

// Last-read record (".jlr"):
//
//   offset size field
//        0    4 NameCrc of the user name
//        4    4 user number
//        8    4 last message read
//       12    4 highest message read
inline constexpr std::size_t kLastReadSize = 16;

struct LastReadRecord {
  std::uint32_t userCrc = kNoCrc;
  std::uint32_t userId = 0;
  std::uint32_t lastRead = 0;
  std::uint32_t highRead = 0;
  friend bool operator==(const LastReadRecord&, const LastReadRecord&) = default;
};

Bytes Encode(const LastReadRecord& r);
LastReadRecord DecodeLastRead(std::string_view bytes, std::size_t at = 0);

// Attribute bits of a message header.
inline constexpr std::uint32_t kLocal = 0x00000001;
inline constexpr std::uint32_t kInTransit = 0x00000002;
inline constexpr std::uint32_t kPrivate = 0x00000004;
inline constexpr std::uint32_t kRead = 0x00000008;
inline constexpr std::uint32_t kSent = 0x00000010;
inline constexpr std::uint32_t kKillSent = 0x00000020;
inline constexpr std::uint32_t kCrash = 0x00000100;
inline constexpr std::uint32_t kFileRequest = 0x00001000;
inline constexpr std::uint32_t kFileAttach = 0x00002000;
inline constexpr std::uint32_t kReceiptRequest = 0x00010000;
inline constexpr std::uint32_t kConfirmRequest = 0x00020000;
inline constexpr std::uint32_t kTypeLocal = 0x00800000;
inline constexpr std::uint32_t kTypeEcho = 0x01000000;
inline constexpr std::uint32_t kTypeNet = 0x02000000;
inline constexpr std::uint32_t kDeleted = 0x80000000;

}  // namespace talverin::msgbase::jam
