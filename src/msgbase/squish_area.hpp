// A Squish message base: the data file `.sqd` (the base record, then the
// message and free frames, squish_records.hpp), the index `.sqi` (one
// 12-byte record per message, in message order) and the last-read file
// `.sql` (one 32-bit value per user).
//
// A new message is built in memory and written by SaveMessage under the
// base's lock: into the smallest free frame strictly longer than it needs,
// or appended at the end of the data; it is linked in as the last message
// frame, and the oldest messages beyond the base's message limit are turned
// into free frames. Every change is undone when a step fails, so a failed
// post leaves both files byte for byte as they were.
//
// The lock is an open-file-description lock of byte 0 of `.sqd`, the lock
// other Squish programs on Linux take; the base record and the index are
// read again once it is held and written back before it is released.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "msgbase/file_access.hpp"
#include "msgbase/msg_area.hpp"
#include "msgbase/squish_records.hpp"

namespace talverin::msgbase {

namespace squish {
// Codes of the format.
inline constexpr std::uint16_t kNotLocked = 5;
inline constexpr std::uint16_t kNoIndexFile = 100;
inline constexpr std::uint16_t kAreaIsOpen = 176;
inline constexpr std::uint16_t kNoIndexMemory = 999;
inline constexpr std::uint16_t kBadBaseRecordLength = 1001;
// The files contradict themselves: a link outside the data, a frame
// without its identifier or of the wrong type, a chain that loops or whose
// links disagree, an index that does not match the base record.
inline constexpr std::uint16_t kDamagedBase = 1002;
// The new frame would end beyond what 32-bit offsets reach.
inline constexpr std::uint16_t kBaseFull = 1003;
// The area is not open.
inline constexpr std::uint16_t kNotOpen = 1004;
// No message at the current position.
inline constexpr std::uint16_t kNoSuchMessage = 1005;

// Names of a new message keep at most 34 characters, its subject 71.
inline constexpr std::size_t kNameLimit = 34;
inline constexpr std::size_t kSubjectLimit = 71;
}  // namespace squish

class SquishArea : public MsgArea {
 public:
  SquishArea() = default;
  // Closes the files; the lock goes with them.
  ~SquishArea() override;

  // The base path, made a full path, an extension cut off.
  void SetPath(std::string_view path) override;
  // Opens `.sqi` (100 when it cannot be opened) and `.sqd`, and under the
  // lock reads the base record and the index and checks that they agree.
  std::uint16_t Open() override;
  std::uint16_t Close() override;
  // An empty base with lower-case file names; never replaces an existing
  // `.sqd` (EEXIST) and refuses while the area is open (176).
  std::uint16_t Create(std::uint16_t maxMessages, std::uint16_t keepDays) override;
  bool Exists() override;
  // Fails at once when already locked (no nesting).
  bool Lock() override;
  bool Unlock() override;

  void SetDestAddr(const NodeAddress& address) override;
  void SetOrigAddr(const NodeAddress& address) override;
  void SetFromName(std::string_view name) override;
  void SetToName(std::string_view name) override;
  void SetSubject(std::string_view subject) override;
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
  // The text has no length limit: frame and message lengths are 32-bit.
  void PutChar(char c) override;
  // 0, or the code of the step that failed; the base is then unchanged.
  std::uint16_t SaveMessage() override;

  char NextChar() override;
  bool AtTextEnd() override;
  std::string GetFromName() override;
  std::string GetToName() override;
  std::string GetSubject() override;
  std::string GetDateText() override;
  std::string GetTimeText() override;
  std::int32_t GetReplyTo() override;
  std::int32_t GetFirstReply() override;
  // The unique number of the message at the current position (-1 when there
  // is none); read as unsigned 32-bit.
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
  // The current index position, 1-based (0: none).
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
  // The next unique number less one.
  std::int32_t HighestNumber() override;
  void SetMailKind(MailKind kind) override;
  std::uint16_t GetBoard() override;
  void RewriteHeader() override;
  // Turns the current message into a free frame, as the purge does.
  void DeleteMessage() override;
  void SetEchoPending(bool on) override;
  std::int32_t MessageCount() override;
  std::int32_t ReadLastRead(std::uint16_t user) override;
  void WriteLastRead(std::uint16_t user, std::int32_t value) override;
  // The current index position.
  std::int32_t DisplayNumber() override;
  std::int32_t GetTextPos() override;
  void SetTextPos(std::int32_t position) override;

  // The code of the last reading or deleting step that failed (0: none).
  std::uint16_t LastError() const { return lastError_; }
  const std::string& basePath() const { return basePath_; }

 private:
  struct FreeFrame {
    std::uint32_t offset;
    std::uint32_t length;
  };
  class Update;

  std::string FileName(const char* extension) const;
  std::uint16_t ReadBase();
  std::uint16_t CheckBase(std::int64_t dataSize) const;
  std::uint16_t LoadIndex();
  std::uint16_t LoadFreeFrames();
  bool InData(std::uint32_t offset) const;
  std::uint16_t ReadFrame(std::uint32_t offset, std::uint16_t type, squish::FrameHeader& h);
  std::uint16_t TakeLock();
  void ReleaseLock();

  // The steps of a change, each through the update that can undo it.
  std::uint16_t WriteNewMessage(Update& update, const std::string& text);
  std::uint16_t TakeFreeFrame(Update& update, std::uint32_t needed, std::uint32_t& offset,
                              std::uint32_t& length);
  std::uint16_t LinkAsLast(Update& update, std::uint32_t offset);
  std::uint16_t Purge(Update& update);
  std::uint16_t DeleteAt(Update& update, std::size_t at);
  std::uint16_t WriteFrame(Update& update, std::uint32_t offset, const squish::FrameHeader& h);
  std::uint16_t Commit(Update& update);
  // Runs a change under the lock; when it fails, the files and the base
  // record and index in memory are put back as they were.
  std::uint16_t RunChange(const std::function<std::uint16_t(Update&)>& change);

  void SetAttribute(std::uint32_t bit, bool on);
  bool HasAttribute(std::uint32_t bit) const { return (header_.attributes & bit) != 0; }

  std::string basePath_;
  AreaFile data_;
  AreaFile indexFile_;
  bool locked_ = false;
  // The base record's own length and the frame-header length it names.
  std::uint32_t baseLength_ = squish::kBaseRecordSize;
  std::uint32_t frameHeaderLength_ = squish::kFrameHeaderSize;
  squish::BaseRecord base_;
  std::vector<squish::IndexRecord> index_;
  // The free chain in chain order, read when a save first needs it.
  std::vector<FreeFrame> freeFrames_;
  bool freeLoaded_ = false;

  // The message being built or read.
  squish::FrameHeader frame_;
  squish::MessageHeader header_;
  std::string text_;
  std::string dateText_;
  std::string timeText_;
  std::size_t textPos_ = 0;

  std::uint32_t position_ = 0;
  bool seekOk_ = false;
  bool findOk_ = false;
  std::string findName_;
  std::string findAlias_;
  std::uint16_t lastError_ = 0;
};

}  // namespace talverin::msgbase
