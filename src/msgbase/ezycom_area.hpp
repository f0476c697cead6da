// One board of an Ezycom message base (layout in ezycom_records.hpp).
//
// A new message is built in the draft, its text spilling to a work file
// past the draft's buffer (SpillFile). SaveMessage appends its text to the
// board's text file, a block at a time, and its header to the header file, then adds it to the
// shared receiver index and count, all while holding a write lock on the
// whole text file: every writer of the board takes that lock, so appends of
// two posters never interleave. A save that fails at any step leaves every
// file of the base as it was.
#pragma once

#include <cstdint>
#include <string>

#include "msgbase/ezycom_records.hpp"
#include "msgbase/file_access.hpp"
#include "msgbase/msg_draft.hpp"
#include "msgbase/spill_file.hpp"

namespace talverin::msgbase {

namespace ezycom {
// Codes of the format.
inline constexpr std::uint16_t kTextLocked = 5;       // the text file cannot be opened for writing
inline constexpr std::uint16_t kNoSuchMessage = 200;  // no header record of that number
inline constexpr std::uint16_t kNoSuchBoard = 1001;   // not a board from 1 to 999
inline constexpr std::uint16_t kTornHeaders = 1002;   // the header file ends inside a record
inline constexpr std::uint16_t kNotOpen = 1003;       // the area is not open
}  // namespace ezycom

class EzycomArea : public MsgDraft {
 public:
  EzycomArea();
  ~EzycomArea() override;

  // A 4-digit board number, then the message-base directory.
  void SetPath(std::string_view path) override;
  // Creates the board's files when its header file is missing; the area
  // directory must exist.
  std::uint16_t Open() override;
  std::uint16_t Close() override;
  // The shared files and the board files that are missing, the header file
  // last; existing files are never emptied.
  std::uint16_t Create(std::uint16_t maxMessages, std::uint16_t keepDays) override;

  std::uint16_t SaveMessage() override;
  std::int32_t GetNumber() override;
  std::uint16_t GetBoard() override;

  // The export mark of the kept mail kind: netmail or echomail waiting.
  void SetEchoPending(bool on) override;
  bool IsEchoPending() override;

  // Reading side.
  bool MessageDeleted() override;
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
  // The number of whole header records.
  std::int32_t HighestNumber() override;
  std::int32_t MessageCount() override;
  void RewriteHeader() override;
  void DeleteMessage() override;
  // This system keeps no last-read directory: there are no pointers.
  std::int32_t ReadLastRead(std::uint16_t user) override;
  void WriteLastRead(std::uint16_t user, std::int32_t value) override;

  // The error of the last Open, SaveMessage or header read (0 when none).
  std::uint16_t LastError() const { return error_; }

 protected:
  void BeginMessage() override;
  void SpillText(std::string_view block) override { spill_.Append(block); }

 private:
  bool BoardValid() const;
  // The area directory as it is spelled on disk, "/" added; empty when it
  // does not exist.
  std::string FindAreaDirectory() const;
  std::string BoardFile(const std::string& name) const;
  std::string SharedFile(std::string_view name) const;
  std::uint8_t ExportBit() const;
  // The header record of the draft; the text's place and the dates are the
  // caller's.
  ezycom::Header HeaderOfDraft() const;
  std::uint16_t AppendMessage(std::int32_t& number);
  bool ReadRecord(std::int32_t number, ezycom::Header& out);
  bool Visible(std::int32_t number);
  bool FindToMatches();

  std::uint16_t board_ = 0;
  std::string baseDir_;
  std::string areaDir_;  // set by Open
  AreaFile headerFile_;
  AreaFile textFile_;  // read only; SaveMessage opens its own writing handle

  // The record of the current message as stored: what the draft does not
  // keep (the text's place, the dates, the extra attributes).
  ezycom::Header record_;
  // What of the new message's text went past the draft's buffer.
  SpillFile spill_;
  std::int32_t number_ = 0;
  std::uint16_t error_ = 0;
  bool seekOk_ = false;
  bool findOk_ = false;
  std::string findName_;
  std::string findAlias_;
};

}  // namespace talverin::msgbase
