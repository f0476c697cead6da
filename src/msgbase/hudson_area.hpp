// One board of a Hudson message base (the records are in hudson_records.hpp).
//
// The area text after the letter is a 3-digit board number (1 to 200) and
// the directory that holds the five files. Existing files are found without
// regard to case; a directory that holds none of them gets an empty base
// with lower-case names.
//
// A new message is assembled in the draft, its text spilling to a work file
// past the draft's buffer (SpillFile). SaveMessage appends its text blocks
// (a few hundred at a time), header, receiver and index records while bytes 406 and 407 of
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
#include "msgbase/guarded_update.hpp"
#include "msgbase/hudson_records.hpp"
#include "msgbase/msg_draft.hpp"
#include "msgbase/region_lock.hpp"
#include "msgbase/spill_file.hpp"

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

class HudsonArea : public MsgDraft {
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
  // Takes the lock and reads the counters; no nesting: a second Lock only
  // answers true.
  bool Lock() override;
  // Writes the counters back and releases the lock.
  bool Unlock() override;

  // "3-14-24" -> "03-14-24", "9:05" -> "09:05": padded on the left with
  // "0" (or cut) to 8 and 5 characters, the separators put in place.
  void SetDateText(std::string_view date) override;
  void SetTimeText(std::string_view time) override;
  void SetEchoPending(bool on) override;
  std::uint16_t SaveMessage() override;

  std::int32_t GetNumber() override;
  bool MessageDeleted() override;
  bool IsEchoPending() override;
  // The header record number of the current message.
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
  std::int32_t HighestNumber() override;
  std::uint16_t GetBoard() override;
  void RewriteHeader() override;
  void DeleteMessage() override;
  std::int32_t MessageCount() override;
  std::int32_t ReadLastRead(std::uint16_t user) override;
  void WriteLastRead(std::uint16_t user, std::int32_t value) override;

  // The error of the last Open, SaveMessage or reading operation.
  std::uint16_t LastError() const { return error_; }
  std::uint16_t board() const { return board_; }
  const std::string& directory() const { return directory_; }

 protected:
  void BeginMessage() override;
  // A point goes into a TOPT or FMPT line: the header has no room for it.
  void OnAddressSet(AddressSide side) override;
  void SpillText(std::string_view block) override { spill_.Append(block); }

 private:
  // The five files, in the order they are opened.
  enum FileIndex { kIdx, kToIdx, kTxt, kHdr, kInfo, kFileCount };

  std::string PathOf(FileIndex file) const;
  std::uint16_t CreateBase(bool keepLock);
  std::uint16_t OpenFiles();
  std::uint16_t OpenUnderLock();
  void CloseFiles();
  std::uint16_t CheckCounts();
  std::uint16_t ReadInfo();
  std::uint16_t WriteInfo();
  std::uint16_t AppendMessage(std::int64_t& headerRecord);
  // The draft's text as text blocks at the end of msgtxt.bbs.
  std::uint16_t AppendText(GuardedUpdate& update);
  // The header of the draft, and the draft of a header read.
  hudson::HudsonHeader HeaderOfDraft() const;
  void DraftOfHeader(const hudson::HudsonHeader& header, std::string text);
  void SetMessageBits(std::uint8_t bits, bool on);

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
  RegionLock lock_{hudson::kLockAt, hudson::kLockLength};

  hudson::HudsonInfo info_;
  // What the draft does not hold of the current message's header: its
  // number, board, text blocks and times read.
  hudson::HudsonHeader current_;
  bool exportMark_ = false;
  // What of the new message's text went past the draft's buffer.
  SpillFile spill_;

  std::uint16_t error_ = 0;
  std::int32_t position_ = -1;
  bool seekOk_ = false;
  bool findOk_ = false;
  std::string findName_;
  std::string findAlias_;
};

}  // namespace talverin::msgbase
