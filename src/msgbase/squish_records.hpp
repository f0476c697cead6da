// The records of a Squish message base: the base record at the start of the
// data file (.sqd), the frame header in front of every message or free
// frame, the message header that opens a message frame, and the 12-byte
// record of the index file (.sqi). All numbers are little-endian; texts are
// NUL-terminated in their field.
//
// A data file is the base record, then frames. Message frames form one
// doubly linked chain in message order, free frames (left by deleted
// messages, reused by new ones) a second; a link is the frame's offset in
// the file, 0 for none. A frame is its header, then `frameLength` bytes of
// room, of which a message frame uses `messageLength`: the message header,
// `controlLength` bytes of control information, then the text and a NUL.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "msgbase/msg_area.hpp"

namespace talverin::msgbase::squish {

// Base record, at offset 0 of .sqd. Its length field says how long it is:
// 256 in every base we create; a longer record (up to 356 bytes) carries
// reserved bytes after the known fields, which are kept as read.
//
//   offset size field
//        0    2 length of this record
//        2    2 reserved
//        4    4 number of messages
//        8    4 highest message (kept equal to the number of messages)
//       12    4 number of leading messages that are never purged
//       16    4 high-water mark
//       20    4 next unique message number
//       24   80 base name, NUL-terminated
//      104    4 first message frame
//      108    4 last message frame
//      112    4 first free frame
//      116    4 last free frame
//      120    4 end of the data: where a new frame goes
//      124    4 message limit (0: none)
//      128    2 days to keep
//      130    2 frame-header length (28)
//      132  124 reserved (up to the record's length)
inline constexpr std::size_t kBaseRecordSize = 256;
inline constexpr std::size_t kLongestBaseRecord = 356;
inline constexpr std::size_t kBaseNameRoom = 80;
inline constexpr std::size_t kBaseReservedAt = 132;

struct BaseRecord {
  std::uint16_t length = kBaseRecordSize;
  std::uint16_t reserved = 0;
  std::uint32_t messageCount = 0;
  std::uint32_t highestMessage = 0;
  std::uint32_t neverPurged = 0;
  std::uint32_t highWater = 0;
  std::uint32_t nextUnique = 1;
  // The whole 80-byte field as stored, NUL and what follows it included.
  std::string baseName = std::string(kBaseNameRoom, '\0');
  std::uint32_t firstFrame = 0;
  std::uint32_t lastFrame = 0;
  std::uint32_t firstFree = 0;
  std::uint32_t lastFree = 0;
  std::uint32_t endOfData = kBaseRecordSize;
  std::uint32_t messageLimit = 0;
  std::uint16_t keepDays = 0;
  std::uint16_t frameHeaderLength = 28;
  // Bytes 132 up to the record's length.
  std::string reservedTail = std::string(kBaseRecordSize - kBaseReservedAt, '\0');
  friend bool operator==(const BaseRecord&, const BaseRecord&) = default;
};

// The record's bytes: 132 bytes of fields and the reserved tail.
Bytes EncodeBaseRecord(const BaseRecord& r);
// Reads the fields and keeps v's bytes from 132 on as the reserved tail;
// the length field is taken as stored (the caller judges it).
BaseRecord DecodeBaseRecord(std::string_view v);

// Frame header, at the offset of every frame.
//
//   offset size field
//        0    4 identifier 0xAFAE4453
//        4    4 next frame in its chain (0: none)
//        8    4 previous frame in its chain (0: none)
//       12    4 frame length: the room after the frame header
//       16    4 message length: header + control information + text
//       20    4 control-information length
//       24    2 frame type: 0 message, 1 free
//       26    2 reserved
inline constexpr std::size_t kFrameHeaderSize = 28;
inline constexpr std::uint32_t kFrameId = 0xAFAE4453;
inline constexpr std::uint16_t kMessageFrame = 0;
inline constexpr std::uint16_t kFreeFrame = 1;

struct FrameHeader {
  std::uint32_t id = kFrameId;
  std::uint32_t next = 0;
  std::uint32_t previous = 0;
  std::uint32_t frameLength = 0;
  std::uint32_t messageLength = 0;
  std::uint32_t controlLength = 0;
  std::uint16_t type = kMessageFrame;
  std::uint16_t reserved = 0;
  friend bool operator==(const FrameHeader&, const FrameHeader&) = default;
};

Bytes EncodeFrameHeader(const FrameHeader& h);
FrameHeader DecodeFrameHeader(std::string_view v);

// Message header, right after a message frame's header. Dates are a DOS
// date word followed by a DOS time word.
//
//   offset size field
//        0    4 attribute bits
//        4   36 sender name
//       40   36 receiver name
//       76   72 subject
//      148    8 origin address: zone, net, node, point
//      156    8 destination address
//      164    4 date written
//      168    4 date arrived
//      172    2 time-zone offset (signed)
//      174    4 reply to
//      178   36 nine reply links
//      214    4 unique message identifier field
//      218   20 date text "DD Mon YY  HH:MM:SS", NUL-terminated
inline constexpr std::size_t kMessageHeaderSize = 238;
inline constexpr std::size_t kNameRoom = 36;
inline constexpr std::size_t kSubjectRoom = 72;
inline constexpr std::size_t kDateTextRoom = 20;
inline constexpr std::size_t kReplyLinks = 9;

struct MessageHeader {
  std::uint32_t attributes = 0;
  std::string from;
  std::string to;
  std::string subject;
  NodeAddress orig;
  NodeAddress dest;
  std::uint16_t writtenDate = 0;
  std::uint16_t writtenTime = 0;
  std::uint16_t arrivedDate = 0;
  std::uint16_t arrivedTime = 0;
  std::int16_t timeZoneOffset = 0;
  std::uint32_t replyTo = 0;
  std::array<std::uint32_t, kReplyLinks> replies{};
  std::uint32_t uniqueId = 0;
  std::string dateText;
  friend bool operator==(const MessageHeader&, const MessageHeader&) = default;
};

// Texts longer than their field are cut so that the NUL stays.
Bytes EncodeMessageHeader(const MessageHeader& h);
MessageHeader DecodeMessageHeader(std::string_view v);

// Index record (.sqi): one per message, in message order.
//
//   offset size field
//        0    4 frame offset
//        4    4 unique message number
//        8    4 receiver hash (ReceiverHash)
inline constexpr std::size_t kIndexRecordSize = 12;

struct IndexRecord {
  std::uint32_t frame = 0;
  std::uint32_t unique = 0;
  std::uint32_t hash = 0;
  friend bool operator==(const IndexRecord&, const IndexRecord&) = default;
};

void PutIndexRecord(Bytes& b, const IndexRecord& r);
IndexRecord DecodeIndexRecord(std::string_view v);

// Attribute bits of the message header.
inline constexpr std::uint32_t kPrivate = 0x00000001;
inline constexpr std::uint32_t kCrash = 0x00000002;
inline constexpr std::uint32_t kReceived = 0x00000004;
inline constexpr std::uint32_t kSent = 0x00000008;
inline constexpr std::uint32_t kFileAttached = 0x00000010;
inline constexpr std::uint32_t kKillSent = 0x00000080;
inline constexpr std::uint32_t kLocal = 0x00000100;
inline constexpr std::uint32_t kFileRequest = 0x00000800;
inline constexpr std::uint32_t kReceiptRequest = 0x00001000;
inline constexpr std::uint32_t kIsReceipt = 0x00002000;
inline constexpr std::uint32_t kAuditRequest = 0x00004000;
// Already exported: the tosser leaves the message alone.
inline constexpr std::uint32_t kScanned = 0x00010000;

// The hash of a receiver name that the index carries: each byte, A-Z
// folded to a-z, shifted in four bits at a time; the top nibble, when set,
// is or-ed back into the low bits and kept; the result has 31 bits.
std::uint32_t ReceiverHash(std::string_view name);

}  // namespace talverin::msgbase::squish
