// The message area: one abstract class that every message-base format
// (Fido *.MSG, JAM, Squish, Hudson, Ezycom) implements, so that the poster
// drives all of them through the same sequence of operations.
//
// The virtual operations are declared in the fixed order of the interface;
// the destructor stands first, in the place of Destroy. Operations that can
// fail return a 16-bit code (0 = success: otherwise the errno of the failing
// file operation or one of the format's own codes) or a boolean. No operation
// throws, writes to the screen or ends the run: reporting is the poster's.
//
// Writing one message: SetPath, Open (0 required), SetMailKind, StartMessage,
// the header setters in any order, the text writers in text order,
// SaveMessage, GetNumber, Close, destruction.
//
// Formats do not derive from MsgArea directly but from MsgDraft
// (msg_draft.hpp), which holds the message and implements the setters,
// getters and text operations once. The shared machinery under a format:
// fido_header.hpp shows the record-codec pattern (a struct with Encode and
// Decode beside its offset table), region_lock.hpp the area's write lock,
// guarded_update.hpp how SaveMessage changes existing files so that a
// failed save leaves them as they were, file_access.hpp the retrying file
// calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace talverin::msgbase {

// The kind of a new message; each format turns it into its own bits or files.
enum class MailKind : std::uint8_t { kNormal = 0, kEcho = 1, kNet = 2 };

// A FidoNet address; in texts zone:net/node, with .point when not 0.
struct NodeAddress {
  std::uint16_t zone = 0;
  std::uint16_t net = 0;
  std::uint16_t node = 0;
  std::uint16_t point = 0;
  friend bool operator==(const NodeAddress&, const NodeAddress&) = default;
};

class MsgArea {
 public:
  MsgArea() = default;
  MsgArea(const MsgArea&) = delete;
  MsgArea& operator=(const MsgArea&) = delete;

  // Destroy: releases the format's state.
  virtual ~MsgArea();
  // The text after the format letter of the area text.
  virtual void SetPath(std::string_view path) = 0;
  virtual std::uint16_t Open() = 0;
  virtual std::uint16_t Close() = 0;
  virtual std::uint16_t Create(std::uint16_t maxMessages, std::uint16_t keepDays) = 0;
  virtual bool Exists();
  virtual bool Lock();
  virtual bool Unlock();

  // Header of the new message.
  virtual void SetDestAddr(const NodeAddress& address) = 0;
  virtual void SetOrigAddr(const NodeAddress& address) = 0;
  virtual void SetFromName(std::string_view name) = 0;
  virtual void SetToName(std::string_view name) = 0;
  virtual void SetSubject(std::string_view subject) = 0;
  virtual void SetCostValue(std::uint16_t cost);
  virtual void SetReplyTo(std::int32_t number) = 0;
  virtual void SetFirstReply(std::int32_t number) = 0;
  // "MM-DD-YY".
  virtual void SetDateText(std::string_view date) = 0;
  // HH:MM or HH:MM:SS.
  virtual void SetTimeText(std::string_view time) = 0;
  virtual void SetLocalFlag(bool on) = 0;
  virtual void SetReceivedFlag(bool on) = 0;
  virtual void SetPrivateFlag(bool on) = 0;
  virtual void SetCrashFlag(bool on) = 0;
  virtual void SetKillSentFlag(bool on) = 0;
  virtual void SetSentFlag(bool on) = 0;
  virtual void SetAttachFlag(bool on) = 0;
  virtual void SetReceiptReqFlag(bool on) = 0;
  virtual void SetConfirmReqFlag(bool on) = 0;
  virtual void SetIsReceiptFlag(bool on) = 0;
  virtual void SetFileReqFlag(bool on) = 0;

  // Text of the new message. PutText is one PutChar per character, PutLine
  // is PutText and a carriage return; every format writes text this way.
  virtual void PutText(std::string_view text);
  virtual void PutChar(char c) = 0;
  virtual void PutLine(std::string_view text);
  // A control line; written as an ordinary line unless the format keeps
  // control lines elsewhere.
  virtual void PutKludge(std::string_view text);
  virtual std::uint16_t SaveMessage() = 0;

  // Reading the current message.
  virtual char NextChar() = 0;
  virtual bool AtTextEnd() = 0;
  virtual std::string ReadLine(std::uint16_t maxLength);
  virtual bool LastLineWrapped();
  virtual std::string GetFromName() = 0;
  virtual std::string GetToName() = 0;
  virtual std::string GetSubject() = 0;
  virtual std::uint16_t GetCostValue();
  virtual std::string GetDateText() = 0;
  virtual std::string GetTimeText() = 0;
  virtual std::int32_t GetReplyTo() = 0;
  virtual std::int32_t GetFirstReply() = 0;
  virtual std::int32_t GetSiblingReply();
  virtual void SetSiblingReply(std::int32_t number);
  virtual std::int32_t GetNumber() = 0;
  virtual NodeAddress GetOrigAddr() = 0;
  virtual NodeAddress GetDestAddr() = 0;
  virtual bool HasLocalFlag() = 0;
  virtual bool HasCrashFlag() = 0;
  virtual bool HasKillSentFlag() = 0;
  virtual bool HasSentFlag() = 0;
  virtual bool HasAttachFlag() = 0;
  virtual bool HasReceiptReqFlag() = 0;
  virtual bool HasConfirmReqFlag() = 0;
  virtual bool HasIsReceiptFlag() = 0;
  virtual bool HasFileReqFlag() = 0;
  virtual bool HasReceivedFlag() = 0;
  virtual bool HasPrivateFlag() = 0;
  virtual bool MessageDeleted() = 0;
  virtual bool IsEchoPending() = 0;
  virtual std::int32_t GetPosition() = 0;
  virtual void SetPosition(std::int32_t position) = 0;
  virtual void ReadHeader() = 0;
  virtual void RewindText() = 0;

  // Begins a new, empty message.
  virtual void StartMessage() = 0;

  // Moving through the area.
  virtual void SeekFrom(std::int32_t number) = 0;
  virtual void SeekNext() = 0;
  virtual void SeekPrevious() = 0;
  virtual bool SeekOk() = 0;
  virtual void FindToFirst(std::string_view name, std::string_view alias) = 0;
  virtual void FindToNext() = 0;
  virtual bool FindToOk() = 0;
  virtual std::int32_t HighestNumber() = 0;
  virtual void SetMailKind(MailKind kind) = 0;
  virtual std::uint16_t GetBoard() = 0;
  virtual void RewriteHeader() = 0;
  virtual void DeleteMessage() = 0;
  virtual void SetEchoPending(bool on);
  virtual std::int32_t MessageCount() = 0;
  virtual std::int32_t ReadLastRead(std::uint16_t user) = 0;
  virtual void WriteLastRead(std::uint16_t user, std::int32_t value) = 0;
  virtual std::int32_t DisplayNumber();
  virtual std::int32_t GetTextPos() = 0;
  virtual void SetTextPos(std::int32_t position) = 0;

 protected:
  // Set by ReadLine when the line it returned was cut at the width limit
  // instead of ending at a carriage return; character writers of some
  // formats keep it too.
  bool lastLineWrapped_ = false;
};

}  // namespace talverin::msgbase
