// A JAM message base (letter J): the base path names four files, ".jhr",
// ".jdt", ".jdx" and ".jlr" (records in jam_records.hpp).
//
// A new message is assembled in memory; a text longer than 4000 characters
// spills to a work file in the current directory. SaveMessage appends the
// text to ".jdt", the index record to ".jdx" and the header to ".jhr"
// while holding the base's write lock (an OFD lock of byte 0 of ".jhr",
// the lock other JAM programs take), then raises the base header's
// counters. The data reaches the disk before the header that points to it,
// and a save that fails at any step cuts every file back to its size at
// the lock: the base is then byte for byte what it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/file_access.hpp"
#include "msgbase/jam_records.hpp"
#include "msgbase/msg_area.hpp"

namespace talverin::msgbase {

namespace jam {
// Codes of the format: the lock not to be had after its retries, and the
// format's own from 1100 on.
inline constexpr std::uint16_t kLockFailed = 5;
inline constexpr std::uint16_t kNotJamBase = 1100;    // ".jhr" has no JAM base header
inline constexpr std::uint16_t kBadIndexSize = 1101;  // ".jdx" is not whole records
inline constexpr std::uint16_t kBaseFull = 1102;      // a 32-bit offset or number would overflow
inline constexpr std::uint16_t kBadHeader = 1103;     // a message header cannot be read

inline constexpr std::size_t kTextBuffer = 4000;
inline constexpr std::size_t kNameRoom = 65;
inline constexpr std::size_t kSubjectRoom = 100;
}  // namespace jam

class JamArea : public MsgArea {
 public:
  JamArea();
  // Removes the spill file of an unsaved message.
  ~JamArea() override;

  // The base path without extension, its first 124 characters.
  void SetPath(std::string_view path) override;
  // Opens ".jhr", ".jdt" and ".jdx" (found without regard to case) and
  // reads the base header; a missing file is not created.
  std::uint16_t Open() override;
  std::uint16_t Close() override;
  // A fresh base: the base header and empty ".jdt", ".jdx" and ".jlr"
  // (lower-case extensions); the two limits are not kept by JAM.
  std::uint16_t Create(std::uint16_t maxMessages, std::uint16_t keepDays) override;
  bool Exists() override;
  // The write lock, nested by a count: the outermost Lock takes the lock
  // and reads the base header fresh, the outermost Unlock writes it back,
  // forces ".jhr" to disk and releases the lock.
  bool Lock() override;
  bool Unlock() override;

  void SetDestAddr(const NodeAddress& address) override;
  void SetOrigAddr(const NodeAddress& address) override;
  void SetFromName(std::string_view name) override;
  void SetToName(std::string_view name) override;
  void SetSubject(std::string_view subject) override;
  void SetCostValue(std::uint16_t cost) override;
  void SetReplyTo(std::int32_t number) override;
  void SetFirstReply(std::int32_t number) override;
  void SetDateText(std::string_view date) override;
  void SetTimeText(std::string_view time) override;
  void SetLocalFlag(bool on) override;
  void SetReceivedFlag(bool on) override;
  void SetPrivateFlag(bool on) override;
  void SetCrashFlag(bool on) override;
  void SetKillSentFlag(bool on) override;
  void SetSentFlag(bool on) override;
  void SetAttachFlag(bool on) override;
  void SetReceiptReqFlag(bool on) override;
  void SetConfirmReqFlag(bool on) override;
  // JAM has no is-a-receipt bit.
  void SetIsReceiptFlag(bool on) override;
  void SetFileReqFlag(bool on) override;
  void PutChar(char c) override;
  // PID, MSGID, REPLY and PATH lines and any other control line become
  // header subfields; INTL, TOPT and FMPT are dropped (the addresses are
  // subfields of their own).
  void PutKludge(std::string_view text) override;
  std::uint16_t SaveMessage() override;

  char NextChar() override;
  bool AtTextEnd() override;
  std::string GetFromName() override;
  std::string GetToName() override;
  std::string GetSubject() override;
  std::uint16_t GetCostValue() override;
  std::string GetDateText() override;
  std::string GetTimeText() override;
  std::int32_t GetReplyTo() override;
  std::int32_t GetFirstReply() override;
  std::int32_t GetSiblingReply() override;
  void SetSiblingReply(std::int32_t number) override;
  std::int32_t GetNumber() override;
  NodeAddress GetOrigAddr() override;
  NodeAddress GetDestAddr() override;
  bool HasLocalFlag() override;
  bool HasCrashFlag() override;
  bool HasKillSentFlag() override;
  bool HasSentFlag() override;
  bool HasAttachFlag() override;
  bool HasReceiptReqFlag() override;
  bool HasConfirmReqFlag() override;
  bool HasIsReceiptFlag() override;
  bool HasFileReqFlag() override;
  bool HasReceivedFlag() override;
  bool HasPrivateFlag() override;
  bool MessageDeleted() override;
  bool IsEchoPending() override;
  // The position is the message number.
  std::int32_t GetPosition() override;
  void SetPosition(std::int32_t position) override;
  // The header of the message at the position, through its index record;
  // control subfields are shown as control lines in front of the text.
  void ReadHeader() override;
  void RewindText() override;
  void StartMessage() override;
  void SeekFrom(std::int32_t number) override;
  void SeekNext() override;
  void SeekPrevious() override;
  bool SeekOk() override;
  void FindToFirst(std::string_view name, std::string_view alias) override;
  void FindToNext() override;
  bool FindToOk() override;
  // Index records + base message number - 1 (a 32-bit number).
  std::int32_t HighestNumber() override;
  void SetMailKind(MailKind kind) override;
  std::uint16_t GetBoard() override;
  void RewriteHeader() override;
  void DeleteMessage() override;
  std::int32_t MessageCount() override;
  std::int32_t ReadLastRead(std::uint16_t user) override;
  void WriteLastRead(std::uint16_t user, std::int32_t value) override;
  std::int32_t GetTextPos() override;
  void SetTextPos(std::int32_t position) override;

  // The error of the last text or last-read operation (0 when none).
  std::uint16_t LastError() const { return ioError_; }
  const std::string& basePath() const { return basePath_; }

 private:
  void SetAttribute(std::uint32_t bit, bool on);
  bool HasAttribute(std::uint32_t bit) const { return (header_.attribute & bit) != 0; }
  std::string PathOf(const char* extension) const;

  // Writing side.
  void SpillBuffer();
  void DiscardSpill();
  std::uint16_t AppendMessage();
  std::uint16_t AppendText(std::int64_t at);
  std::uint16_t ReadBaseHeader();
  std::uint16_t WriteBaseHeader(const jam::BaseHeader& h);
  // Puts the base back as it was at the lock after a failed save.
  void RollBack(const std::string& before);
  void ReleaseLock();

  // Reading side.
  bool ReadIndex(std::uint32_t number, jam::IndexRecord& out);
  bool MessageExists(std::uint32_t number);
  void SeekExisting(std::int64_t from, int step);
  bool FindToMatches();
  void FindFrom(std::int64_t number);
  std::string FetchText(std::int64_t at);

  std::string basePath_;
  AreaFile jhr_, jdt_, jdx_;
  jam::BaseHeader base_;
  // The base header as last read, reserved part included.
  std::string baseBytes_;
  std::uint32_t lockDepth_ = 0;
  // Sizes of the three files when the save took the lock.
  std::int64_t jhrSize_ = 0, jdtSize_ = 0, jdxSize_ = 0;

  // The message being built or read.
  jam::MessageHeader header_;
  std::string fromName_, toName_, subject_;
  NodeAddress dest_, orig_;
  std::string dateText_, timeText_;
  MailKind kind_ = MailKind::kNormal;

  // Text of the new message: the buffer, and what has spilled before it.
  std::string buffer_;
  std::uint64_t textLength_ = 0;
  std::int64_t spilled_ = 0;
  AreaFile spill_;
  std::uint16_t ioError_ = 0;

  // Reading: position (message number), index cache, text.
  std::uint32_t position_ = 0;
  // Offset in ".jhr" of the header read last; -1 when none was read.
  std::int64_t headerAt_ = -1;
  std::vector<jam::IndexRecord> indexCache_;
  std::uint32_t cacheFirst_ = 0;
  std::string controlLines_;
  std::int64_t textPos_ = 0;
  std::string window_;
  std::int64_t windowAt_ = -1;
  bool seekOk_ = false;
  bool findOk_ = false;
  std::string findName_, findAlias_;
};

}  // namespace talverin::msgbase
