// One board of an Ezycom message base (layout in ezycom_records.hpp).
//
// A new message is built in memory. SaveMessage appends its text to the
// board's text file and its header to the header file, then adds it to the
// shared receiver index and count, all while holding a write lock on the
// whole text file: every writer of the board takes that lock, so appends of
// two posters never interleave. A save that fails at any step leaves every
// file of the base as it was.
#pragma once

#include <cstdint>
#include <string>

#include "msgbase/ezycom_records.hpp"
#include "msgbase/file_access.hpp"
#include "msgbase/msg_area.hpp"

namespace talverin::msgbase {

namespace ezycom {
// Codes of the format.
inline constexpr std::uint16_t kTextLocked = 5;     // the text file cannot be opened for writing
inline constexpr std::uint16_t kNoSuchBoard = 1001;  // not a board from 1 to 999
inline constexpr std::uint16_t kTornHeaders = 1002;  // the header file ends inside a record
inline constexpr std::uint16_t kNotOpen = 1003;      // the area is not open
inline constexpr std::uint16_t kNoSuchMessage = 200;  // no header record of that number
}  // namespace ezycom

class EzycomArea : public MsgArea {
 public:
  EzycomArea();
  ~EzycomArea() override;

  // A 4-digit board number, then the message-base directory.
  void SetPath(std::string_view path) override;
  // Creates the board's files when its header file is missing; the area
  // directory must exist.
  std::uint16_t Open() override;
  std::uint16_t Close() override;
  // The board files and the shared files that are missing; existing files
  // are never emptied.
  std::uint16_t Create(std::uint16_t maxMessages, std::uint16_t keepDays) override;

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
  void SetIsReceiptFlag(bool on) override;
  void SetFileReqFlag(bool on) override;
  void PutChar(char c) override;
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
  std::int32_t GetPosition() override;
  void SetPosition(std::int32_t position) override;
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
  // The number of whole header records.
  std::int32_t HighestNumber() override;
  void SetMailKind(MailKind kind) override;
  std::uint16_t GetBoard() override;
  void RewriteHeader() override;
  void DeleteMessage() override;
  void SetEchoPending(bool on) override;
  std::int32_t MessageCount() override;
  // This system keeps no last-read directory: there are no pointers.
  std::int32_t ReadLastRead(std::uint16_t user) override;
  void WriteLastRead(std::uint16_t user, std::int32_t value) override;
  std::int32_t GetTextPos() override;
  void SetTextPos(std::int32_t position) override;

  // The error of the last Open, SaveMessage or header read (0 when none).
  std::uint16_t LastError() const { return error_; }

 private:
  bool BoardValid() const;
  // The area directory as it is spelled on disk, "/" added; empty when it
  // does not exist.
  std::string FindAreaDirectory() const;
  std::string BoardFile(const std::string& name) const;
  std::string SharedFile(std::string_view name) const;
  std::uint8_t ExportBit() const;
  std::uint16_t AppendMessage(std::int32_t& number);
  bool ReadRecord(std::int32_t number, ezycom::Header& out);
  bool Visible(std::int32_t number);
  bool FindToMatches();

  std::uint16_t board_ = 0;
  std::string baseDir_;
  std::string areaDir_;  // set by Open
  AreaFile headerFile_;
  AreaFile textFile_;  // read only; SaveMessage opens its own writing handle

  ezycom::Header header_;
  std::string text_;  // the new message's text
  bool atLineStart_ = true;
  MailKind kind_ = MailKind::kNormal;
  std::string dateText_;
  std::string timeText_;
  std::int32_t number_ = 0;
  std::uint16_t error_ = 0;

  std::string readText_;  // the current message's text, up to its first NUL
  std::size_t readPos_ = 0;
  bool seekOk_ = false;
  bool findOk_ = false;
  std::string findName_;
  std::string findAlias_;
};

}  // namespace talverin::msgbase
