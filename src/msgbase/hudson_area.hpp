// One board of a Hudson message base (the records are in hudson_records.hpp).
//
// The area text after the letter is a 3-digit board number (1 to 200) and
// the directory that holds the five files. Existing files are found without
// regard to case; a directory that holds none of them gets an empty base
// with lower-case names.
//
// A new message is assembled in memory. SaveMessage appends its text
// blocks, header, receiver and index records while bytes 406 and 407 of
// msginfo.bbs are locked (Hudson programs lock one or the other), raises the
// counters, forces the files to disk and releases the lock. When anything in
// between fails, every file is cut back to its size at the lock and the
// counters record is put back: a failed post leaves the base byte-identical,
// and the three record files never disagree in their counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/file_access.hpp"
#include "msgbase/hudson_records.hpp"
#include "msgbase/msg_area.hpp"

namespace talverin::msgbase {

namespace hudson {
// Codes of the format.
inline constexpr std::uint16_t kInfoUnreadable = 1;  // counters not to be read at Open
inline constexpr std::uint16_t kNotLocked = 5;        // lock not obtained or not released
inline constexpr std::uint16_t kTextFull = 99;        // msgtxt.bbs would pass kMaxTextBlocks
inline constexpr std::uint16_t kNoNumberLeft = 1003;  // the next number would be 0
inline constexpr std::uint16_t kShortText = 1111;     // fewer text blocks than the header names
inline constexpr std::uint16_t kBadPosition = 2222;   // no header at the position
inline constexpr std::uint16_t kInconsistent = 5000;  // files missing, or counts that differ
inline constexpr std::uint16_t kNoSuchBoard = 5001;   // the board is not one of 1 to 200

inline constexpr std::int64_t kMaxTextBlocks = 65280;
// The lock: the two bytes just behind the counters record.
inline constexpr std::int64_t kLockAt = 406;
inline constexpr std::int64_t kLockLength = 2;
}  // namespace hudson

class HudsonArea : public MsgArea {
 public:
  HudsonArea();
  ~HudsonArea() override;

  void SetPath(std::string_view path) override;
  // Refuses a board outside 1 to 200 before touching the disk.
  std::uint16_t Open() override;
  std::uint16_t Close() override;
  // An empty base in a directory that holds none of the five files (the
  // two limits are not kept by this format); EEXIST when one is there.
  std::uint16_t Create(std::uint16_t maxMessages, std::uint16_t keepDays) override;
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
  // The header record number of the current message.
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
  std::int32_t HighestNumber() override;
  void SetMailKind(MailKind kind) override;
  std::uint16_t GetBoard() override;
  void RewriteHeader() override;
  void DeleteMessage() override;
  void SetEchoPending(bool on) override;
  std::int32_t MessageCount() override;
  std::int32_t ReadLastRead(std::uint16_t user) override;
  void WriteLastRead(std::uint16_t user, std::int32_t value) override;
  std::int32_t GetTextPos() override;
  void SetTextPos(std::int32_t position) override;

  // The error of the last Open, SaveMessage or reading operation.
  std::uint16_t LastError() const { return error_; }
  std::uint16_t board() const { return board_; }
  const std::string& directory() const { return directory_; }

 private:
  // The five files, in the order they are opened.
  enum FileIndex { kIdx, kToIdx, kTxt, kHdr, kInfo, kFileCount };

  std::string PathOf(FileIndex file) const;
  std::uint16_t CreateBase(bool keepLock);
  std::uint16_t OpenFiles();
  std::uint16_t OpenUnderLock();
  void CloseFiles();
  std::uint16_t CheckCounts();
  std::uint16_t TakeLock();
  std::uint16_t ReadInfo();
  std::uint16_t WriteInfo();
  std::uint16_t AppendMessage(std::int64_t& headerRecord);
  void SetMessageBit(std::uint8_t bit, bool on);
  void SetNetBit(std::uint8_t bit, bool on);

  // Reading side.
  std::int64_t RecordCount();
  bool ReadIndexRecords(std::int64_t first, std::vector<hudson::HudsonIndex>& out);
  // The first (or last, backwards) header record from `from` on that
  // belongs to the board and holds a message, or -1.
  std::int64_t FindRecord(std::int64_t from, bool forward, std::int32_t atLeast);
  std::int64_t FindReceiver(std::int64_t from);
  std::string LastReadPath() const;

  std::string directory_;
  std::uint16_t board_ = 0;
  AreaFile files_[kFileCount];
  bool open_ = false;
  bool locked_ = false;

  hudson::HudsonInfo info_;
  hudson::HudsonHeader header_;
  std::uint16_t destPoint_ = 0;
  std::uint16_t origPoint_ = 0;
  // The text of the message being built, or of the message read.
  std::string text_;
  bool atLineStart_ = true;
  MailKind kind_ = MailKind::kNormal;
  bool exportMark_ = false;

  std::uint16_t error_ = 0;
  std::int32_t position_ = -1;
  std::size_t textPos_ = 0;
  bool seekOk_ = false;
  bool findOk_ = false;
  std::string findName_;
  std::string findAlias_;
};

}  // namespace talverin::msgbase
