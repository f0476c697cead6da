// A Fido *.MSG netmail directory: one file per message, named by its number,
// each a 190-byte header (FidoHeader, fido_header.hpp) followed by the text,
// lines ended by carriage return, no NUL at the end.
//
// Zones and points travel in control lines at the start of the text: the
// byte 1 and "INTL dest orig", "TOPT point", "FMPT point", each ended by a
// carriage return, written where the text stands when the address is set.
//
// A new message is built in a file without a name in the same directory
// (O_TMPFILE; the text goes there in blocks of kTextBlock characters, the
// header last) and linked as "N.msg" when it is saved, so that other programs
// never see a half-written message and a killed poster leaves nothing
// behind. Where the file system has no unnamed files, a work file with a
// unique name without extension serves and is renamed. Neither the link
// nor the rename ever replaces an entry: a number taken meanwhile is
// passed over for the next free one. Nothing existing is rewritten, so a
// failed save leaves the directory as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/fido_header.hpp"
#include "msgbase/file_access.hpp"
#include "msgbase/msg_draft.hpp"

namespace talverin::msgbase {

namespace fido {
// Codes of the format.
inline constexpr std::uint16_t kNoSuchMessage = 200;   // numbered file missing
inline constexpr std::uint16_t kCannotOpenMessage = 1000;
inline constexpr std::uint16_t kNoUniqueName = 1001;   // work file name not to be had
inline constexpr std::uint16_t kCannotOpenWorkFile = 1002;
inline constexpr std::uint16_t kNoNumberLeft = 1003;   // the next number would pass 65535
// Message numbers are 16-bit; files of higher numbers are not counted.
inline constexpr std::int32_t kHighestMessageNumber = 65535;
}  // namespace fido

class FidoArea : public MsgDraft {
 public:
  FidoArea();
  // Closes a message being read and deletes an unsaved work file.
  ~FidoArea() override;

  void SetPath(std::string_view path) override;
  // Open checks that the directory is there (its errno when not); Close
  // and Create do nothing.
  std::uint16_t Open() override;
  std::uint16_t Close() override;
  std::uint16_t Create(std::uint16_t maxMessages, std::uint16_t keepDays) override;

  // The header keeps the seconds too: HH:MM gets ":00".
  void SetTimeText(std::string_view time) override;
  std::uint16_t SaveMessage() override;

  std::int32_t GetNumber() override;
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
  // The highest number up to 65535 of a *.msg file (any case) in the
  // directory, never below 1.
  std::int32_t HighestNumber() override;
  std::uint16_t GetBoard() override;
  void RewriteHeader() override;
  void DeleteMessage() override;
  std::int32_t MessageCount() override;
  std::int32_t ReadLastRead(std::uint16_t user) override;
  void WriteLastRead(std::uint16_t user, std::int32_t value) override;

  // The zone given to messages read without an INTL line (1 at first).
  void SetDefaultZone(std::uint16_t zone);

  // The error of the last StartMessage or ReadHeader (0 when none).
  std::uint16_t LastError() const { return error_; }
  // Whether the message being built sits in a file without a name and all
  // of its text spilled so far went there: its save writes nothing but the
  // rest of the text and the header.
  bool ReadyToSave() const { return work_.is_open() && workName_.empty() && error_ == 0 && writeError_ == 0; }
  const std::string& directory() const { return directory_; }

 protected:
  // Makes the work file.
  void BeginMessage() override;
  // TOPT, FMPT and INTL lines.
  void OnAddressSet(AddressSide side) override;
  // A full text buffer goes to the work file.
  void SpillText(std::string_view block) override;

 private:
  // Reading side helpers.
  void ReadControlLine(std::string_view line);
  void ReadIntlLine(std::string_view rest);
  void ReadPointLine(std::string_view rest, bool destination);
  void ParseHeaderDateText(const std::string& text);

  // The header fields the draft holds, over `base`.
  fido::FidoHeader HeaderOfDraft(fido::FidoHeader base) const;
  std::string HeaderDateTime() const;
  void DiscardWorkFile();
  // Names the saved work file `number`.msg, or the next free number.
  std::uint16_t PublishAs(std::int32_t& number);

  std::string MessagePath(std::int32_t number) const;
  // The numbers of the *.msg files that are regular files, ascending.
  std::vector<std::int32_t> MessageNumbers() const;
  bool FindToMatches();
  void FindFromCurrent();

  std::string directory_;
  // The work file of the message being built and what of its text it holds.
  AreaFile work_;
  std::string workName_;
  std::int64_t spilled_ = 0;
  // How much of the spilled text the disk has been asked to take already.
  std::int64_t writebackStarted_ = 0;
  std::uint16_t writeError_ = 0;
  // The date-and-time text's time part: HH:MM:SS.
  std::string headerTime_;
  // The message being read and its header as read.
  AreaFile message_;
  fido::FidoHeader readHeader_;
  std::uint16_t error_ = 0;
  std::uint16_t defaultZone_ = 1;
  std::int32_t number_ = 0;
  bool seekOk_ = false;
  bool findOk_ = false;
  std::string findName_;
  std::string findAlias_;
};

}  // namespace talverin::msgbase
