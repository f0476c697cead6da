// A Squish message base: the data file `.sqd` (the base record, then the
// message and free frames, squish_records.hpp), the index `.sqi` (one
// 12-byte record per message, in message order) and the last-read file
// `.sql` (one 32-bit value per user).
//
// A new message is built in the draft, its text spilling to a work file
// past the draft's buffer (SpillFile), and written by SaveMessage under the
// base's lock, the text a block at a time: into the smallest free frame strictly longer than it needs,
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
#include "msgbase/guarded_update.hpp"
#include "msgbase/msg_draft.hpp"
#include "msgbase/region_lock.hpp"
#include "msgbase/squish_records.hpp"
#include "msgbase/spill_file.hpp"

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
// The new frame would end beyond what 32-bit offsets reach, or the unique
// numbers are used up.
inline constexpr std::uint16_t kBaseFull = 1003;
// The area is not open.
inline constexpr std::uint16_t kNotOpen = 1004;
// No message at the current position.
inline constexpr std::uint16_t kNoSuchMessage = 1005;

// Names of a new message keep at most 34 characters, its subject 71.
inline constexpr std::size_t kNameLimit = 34;
inline constexpr std::size_t kSubjectLimit = 71;
}  // namespace squish

class SquishArea : public MsgDraft {
 public:
  SquishArea();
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
  // A control line goes into the frame's control information, not the
  // text: "\x01CHRS: CP437 2" and the like, each after its ^A, the whole
  // ended by a NUL, as Squish readers take it.
  void PutKludge(std::string_view text) override;
  // Fails at once when already locked (no nesting).
  bool Lock() override;
  bool Unlock() override;

  // 0, or the code of the step that failed; the base is then unchanged.
  // The text has no length limit: frame and message lengths are 32-bit.
  std::uint16_t SaveMessage() override;

  // The unique number of the message at the current position (-1 when there
  // is none); read as unsigned 32-bit.
  std::int32_t GetNumber() override;
  bool MessageDeleted() override;
  // Clear while the message is marked as already scanned.
  bool IsEchoPending() override;
  void SetEchoPending(bool on) override;
  // The current index position, 1-based (0: none).
  std::int32_t GetPosition() override;
  void SetPosition(std::int32_t position) override;
  void ReadHeader() override;
  void SeekFrom(std::int32_t number) override;
  void SeekNext() override;
  void SeekPrevious() override;
  bool SeekOk() override;
  void FindToFirst(std::string_view name, std::string_view alias) override;
  void FindToNext() override;
  bool FindToOk() override;
  // The next unique number less one.
  std::int32_t HighestNumber() override;
  std::uint16_t GetBoard() override;
  void RewriteHeader() override;
  // Turns the current message into a free frame, as the purge does.
  void DeleteMessage() override;
  std::int32_t MessageCount() override;
  std::int32_t ReadLastRead(std::uint16_t user) override;
  void WriteLastRead(std::uint16_t user, std::int32_t value) override;
  // The current index position.
  std::int32_t DisplayNumber() override;

  // The code of the last reading or deleting step that failed (0: none).
  std::uint16_t LastError() const { return lastError_; }
  const std::string& basePath() const { return basePath_; }

 protected:
  void BeginMessage() override;
  void SpillText(std::string_view block) override { spill_.Append(block); }

 private:
  struct FreeFrame {
    std::uint32_t offset;
    std::uint32_t length;
  };

  std::string FileName(const char* extension) const;
  std::uint16_t ReadBase();
  std::uint16_t CheckBase(std::int64_t dataSize) const;
  std::uint16_t LoadIndex();
  std::uint16_t LoadFreeFrames();
  bool InData(std::uint32_t offset) const;
  std::uint16_t ReadFrame(std::uint32_t offset, std::uint16_t type, squish::FrameHeader& h);
  std::uint16_t TakeLock();
  void ReleaseLock();
  squish::MessageHeader NewHeader() const;
  std::size_t PlaceOf(std::uint32_t unique) const;

  // The steps of a change, each through the update that can undo it.
  // The text is the draft's (TextLength() bytes, spilled and buffered)
  // and a NUL.
  std::uint16_t WriteNewMessage(GuardedUpdate& update, const squish::MessageHeader& header,
                                const std::string& control);
  std::uint16_t TakeFreeFrame(GuardedUpdate& update, std::uint32_t needed, std::uint32_t& offset,
                              std::uint32_t& length);
  std::uint16_t LinkAsLast(GuardedUpdate& update, std::uint32_t offset);
  std::uint16_t Purge(GuardedUpdate& update);
  std::uint16_t DeleteAt(GuardedUpdate& update, std::size_t at);
  std::uint16_t WriteFrame(GuardedUpdate& update, std::uint32_t offset, const squish::FrameHeader& h);
  std::uint16_t WriteIndex(GuardedUpdate& update);
  // Runs a change under the lock and commits it with the index and the
  // base record; when any step fails, the files and the base record and
  // index in memory are put back as they were.
  std::uint16_t RunChange(const std::function<std::uint16_t(GuardedUpdate&)>& change);

  std::string basePath_;
  AreaFile data_;
  AreaFile indexFile_;
  RegionLock lock_{0, 1};
  // The base record's own length and the frame-header length it names.
  std::uint32_t baseLength_ = squish::kBaseRecordSize;
  std::uint32_t frameHeaderLength_ = squish::kFrameHeaderSize;
  squish::BaseRecord base_;
  std::vector<squish::IndexRecord> index_;
  // The free chain in chain order, read when a save first needs it.
  std::vector<FreeFrame> freeFrames_;
  bool freeLoaded_ = false;

  // The header of the message read last, for what the draft does not keep.
  squish::MessageHeader read_;
  std::uint32_t position_ = 0;
  bool seekOk_ = false;
  bool findOk_ = false;
  std::string findName_;
  std::string findAlias_;
  std::uint16_t lastError_ = 0;
  // The control information of the message being written (see PutKludge).
  std::string control_;
  // What of its text went past the draft's buffer.
  SpillFile spill_;
};

}  // namespace talverin::msgbase
