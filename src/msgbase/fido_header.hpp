// The 190-byte header at the start of every Fido *.MSG file.
//
//   offset size field
//        0   36 fromName: sender, NUL-terminated (35 characters at most)
//       36   36 toName: receiver, the same form
//       72   72 subject: NUL-terminated (71 characters at most)
//      144   20 dateTime: "DD Mon YY  HH:MM:SS" and a NUL
//      164    2 timesRead
//      166    2 destNode
//      168    2 origNode
//      170    2 cost
//      172    2 origNet
//      174    2 destNet
//      176    4 written: DOS date word, then DOS time word
//      180    4 arrived: the same form
//      184    2 replyTo
//      186    2 attribute: the bits below
//      188    2 nextReply
//
// Words are little-endian. The text follows at offset 190.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.hpp"

namespace talverin::msgbase::fido {

inline constexpr std::size_t kHeaderSize = 190;

inline constexpr std::uint16_t kPrivate = 0x0001;
inline constexpr std::uint16_t kCrash = 0x0002;
inline constexpr std::uint16_t kReceived = 0x0004;
inline constexpr std::uint16_t kSent = 0x0008;
inline constexpr std::uint16_t kFileAttached = 0x0010;
inline constexpr std::uint16_t kKillSent = 0x0080;
inline constexpr std::uint16_t kLocal = 0x0100;
inline constexpr std::uint16_t kFileRequest = 0x0800;
inline constexpr std::uint16_t kReceiptRequest = 0x1000;
inline constexpr std::uint16_t kIsReceipt = 0x2000;
inline constexpr std::uint16_t kAuditRequest = 0x4000;

// A DOS date word and time word, in that order.
struct DosStamp {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  friend bool operator==(const DosStamp&, const DosStamp&) = default;
};

struct FidoHeader {
  std::string fromName;
  std::string toName;
  std::string subject;
  // The field's bytes up to its last non-NUL byte: a header whose date part
  // was never written keeps zeros in front of its time, and reads back so.
  std::string dateTime;
  std::uint16_t timesRead = 0;
  std::uint16_t destNode = 0;
  std::uint16_t origNode = 0;
  std::uint16_t cost = 0;
  std::uint16_t origNet = 0;
  std::uint16_t destNet = 0;
  DosStamp written;
  DosStamp arrived;
  std::uint16_t replyTo = 0;
  std::uint16_t attribute = 0;
  std::uint16_t nextReply = 0;

  friend bool operator==(const FidoHeader&, const FidoHeader&) = default;

  // Exactly kHeaderSize bytes; texts longer than their room are cut.
  Bytes Encode() const;
  // `bytes` holds at least kHeaderSize bytes (the caller checks); a short
  // view reads as zeros.
  static FidoHeader Decode(std::string_view bytes);
  // The date-and-time text as readers take it: up to its first NUL.
  std::string DateTimeText() const;
};

}  // namespace talverin::msgbase::fido
