// A JAM message base (letter J): the base path names four files, ".jhr",
// ".jdt", ".jdx" and ".jlr" (records in jam_records.hpp).
//
// The message is held by the draft; a text longer than the draft's buffer
// (kTextBlock) spills to a work file in the current directory (SpillFile).
// SaveMessage appends the
// text to ".jdt", the index record to ".jdx" and the header to ".jhr" and
// raises the base header's counters, all in one guarded update while the
// base's write lock is held (an OFD lock of byte 0 of ".jhr", the lock
// other JAM programs take). The data reaches the disk before the header
// that points to it, and a save that fails at any step leaves the base
// byte for byte as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/file_access.hpp"
#include "msgbase/jam_records.hpp"
#include "msgbase/msg_draft.hpp"
#include "msgbase/region_lock.hpp"
#include "msgbase/spill_file.hpp"

namespace talverin::msgbase {

namespace jam {
// Codes of the format: the lock not to be had after its retries, and the
// format's own from 1100 on.
inline constexpr std::uint16_t kLockFailed = 5;
inline constexpr std::uint16_t kNotJamBase = 1100;    // ".jhr" has no JAM base header
inline constexpr std::uint16_t kBadIndexSize = 1101;  // ".jdx" is not whole records
inline constexpr std::uint16_t kBaseFull = 1102;      // a 32-bit offset or number would overflow
inline constexpr std::uint16_t kBadHeader = 1103;     // a message header cannot be read
}  // namespace jam

class JamArea : public MsgDraft {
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
  // (lower-case extensions); EEXIST when one of them is there. The two
  // limits are not kept by JAM.
  std::uint16_t Create(std::uint16_t maxMessages, std::uint16_t keepDays) override;
  bool Exists() override;
  // The write lock, nested by a count: the outermost Lock takes the lock
  // and reads the base header fresh, the outermost Unlock writes it back,
  // forces ".jhr" to disk and releases the lock.
  bool Lock() override;
  bool Unlock() override;

  // PID, MSGID, REPLY and PATH lines and any other control line become
  // header subfields; INTL, TOPT and FMPT are dropped (the addresses are
  // subfields of their own).
  void PutKludge(std::string_view text) override;
  std::uint16_t SaveMessage() override;

  std::int32_t GetNumber() override;
  bool MessageDeleted() override;
  // The position is the message number.
  std::int32_t GetPosition() override;
  void SetPosition(std::int32_t position) override;
  // The header of the message at the position, through its index record;
  // control subfields come as control lines in front of the text.
  void ReadHeader() override;
  void SeekFrom(std::int32_t number) override;
  void SeekNext() override;
  void SeekPrevious() override;
  bool SeekOk() override;
  void FindToFirst(std::string_view name, std::string_view alias) override;
  void FindToNext() override;
  bool FindToOk() override;
  // Index records + base message number - 1 (a 32-bit number).
  std::int32_t HighestNumber() override;
  std::uint16_t GetBoard() override;
  void RewriteHeader() override;
  void DeleteMessage() override;
  std::int32_t MessageCount() override;
  std::int32_t ReadLastRead(std::uint16_t user) override;
  void WriteLastRead(std::uint16_t user, std::int32_t value) override;

  // The error of the last spill, reading or last-read operation (0 when
  // none).
  std::uint16_t LastError() const { return ioError_; }
  const std::string& basePath() const { return basePath_; }

 protected:
  void BeginMessage() override;
  void SpillText(std::string_view block) override;

 private:
  std::string PathOf(const char* extension) const;
  bool HasAttribute(std::uint32_t bit) const { return (msg_.attributes & bit) != 0; }

  // Writing side.
  jam::MessageHeader HeaderOfDraft() const;
  std::uint16_t AppendMessage(jam::MessageHeader& h);
  std::uint16_t ReadBaseHeader();
  // The base header as last read, its fields replaced by `h`.
  std::string BaseHeaderBytes(const jam::BaseHeader& h) const;
  // Writes the fixed part of the current header back under the lock.
  std::uint16_t WriteCurrentHeader(bool deleting);

  // Reading side.
  bool ReadIndex(std::uint32_t number, jam::IndexRecord& out);
  bool MessageExists(std::uint32_t number);
  void SeekExisting(std::int64_t from, int step);
  // The number of the last index record, counted without wrapping at 32
  // bits: base number - 1 when the index is empty.
  std::int64_t LastIndexedNumber();
  bool FindToMatches();
  void FindFrom(std::int64_t number);

  std::string basePath_;
  AreaFile jhr_, jdt_, jdx_;
  RegionLock lock_{0, 1};
  jam::BaseHeader base_;
  // The base header as last read, reserved part included.
  std::string baseBytes_;

  // What the draft does not hold of the new message: its control
  // subfields and their checksums.
  std::vector<jam::Subfield> kludges_;
  std::uint32_t msgIdCrc_ = jam::kNoCrc;
  std::uint32_t replyCrc_ = jam::kNoCrc;
  // What of the text went past the draft's buffer.
  SpillFile spill_;
  std::uint16_t ioError_ = 0;
  // The number given by the last save, or of the message read.
  std::uint32_t number_ = 0;

  // Reading: position (message number), the header read and where it
  // lies (-1: none), the index cache.
  std::uint32_t position_ = 0;
  jam::MessageHeader current_;
  std::int64_t headerAt_ = -1;
  std::vector<jam::IndexRecord> indexCache_;
  std::uint32_t cacheFirst_ = 0;
  bool seekOk_ = false;
  bool findOk_ = false;
  std::string findName_, findAlias_;
};

}  // namespace talverin::msgbase
