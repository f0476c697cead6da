// A Fido *.MSG netmail directory: one file per message, named by its number,
// each a 190-byte header followed by the text.
//
// Message file layout (little-endian 16-bit words; texts NUL-terminated and
// zero-padded):
//
//   offset size field
//        0   36 sender name (35 characters and a NUL)
//       36   36 receiver name
//       72   72 subject (71 characters and a NUL)
//      144   20 date and time text "DD Mon YY  HH:MM:SS" and a NUL
//      164    2 times read
//      166    2 destination node
//      168    2 origin node
//      170    2 cost
//      172    2 origin net
//      174    2 destination net
//      176    4 date written: DOS date word, then DOS time word
//      180    4 date arrived: the same form
//      184    2 reply to
//      186    2 attribute bits
//      188    2 next reply
//      190    . text, lines ended by carriage return, no NUL at the end
//
// Zones and points travel in control lines at the start of the text: the
// byte 1 and "INTL dest orig", "TOPT point", "FMPT point", each ended by a
// carriage return.
//
// A new message is built in a work file with a unique name without
// extension in the same directory and renamed to "N.msg" when it is saved,
// so that other programs never see a half-written message; the rename never
// replaces an existing message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/buffered_file.hpp"
#include "msgbase/msg_area.hpp"

namespace talverin::msgbase {

namespace fido {
inline constexpr std::int64_t kHeaderSize = 190;
inline constexpr std::int64_t kFromAt = 0;
inline constexpr std::int64_t kToAt = 36;
inline constexpr std::int64_t kSubjectAt = 72;
inline constexpr std::int64_t kDateTextAt = 144;
inline constexpr std::int64_t kTimeTextAt = 155;
inline constexpr std::int64_t kTimesReadAt = 164;
inline constexpr std::int64_t kDestNodeAt = 166;
inline constexpr std::int64_t kOrigNodeAt = 168;
inline constexpr std::int64_t kCostAt = 170;
inline constexpr std::int64_t kOrigNetAt = 172;
inline constexpr std::int64_t kDestNetAt = 174;
inline constexpr std::int64_t kWrittenAt = 176;
inline constexpr std::int64_t kArrivedAt = 180;
inline constexpr std::int64_t kReplyToAt = 184;
inline constexpr std::int64_t kAttributeAt = 186;
inline constexpr std::int64_t kNextReplyAt = 188;

inline constexpr std::uint16_t kPrivate = 0x0001;
inline constexpr std::uint16_t kCrash = 0x0002;
inline constexpr std::uint16_t kReceived = 0x0004;
inline constexpr std::uint16_t kSent = 0x0008;
inline constexpr std::uint16_t kFileAttached = 0x0010;
inline constexpr std::uint16_t kKillSent = 0x0080;
inline constexpr std::uint16_t kLocal = 0x0100;
inline constexpr std::uint16_t kFileRequest = 0x0800;
inline constexpr std::uint16_t kReceiptRequest = 0x1000;
inline constexpr std::uint16_t kIsReceipt = 0x2000;
inline constexpr std::uint16_t kAuditRequest = 0x4000;

// Codes of the format.
inline constexpr std::uint16_t kNoSuchMessage = 200;   // numbered file missing
inline constexpr std::uint16_t kCannotOpenMessage = 1000;
inline constexpr std::uint16_t kNoUniqueName = 1001;   // work file name not to be had
inline constexpr std::uint16_t kCannotOpenWorkFile = 1002;
inline constexpr std::uint16_t kNoNumberLeft = 1003;   // the next number would be 0
}  // namespace fido

class FidoArea : public MsgArea {
 public:
  FidoArea();
  // Closes a message being read and deletes an unsaved work file.
  ~FidoArea() override;

  void SetPath(std::string_view path) override;
  // Open, Close and Create check nothing on disk: a missing directory shows
  // when the work file cannot be made.
  std::uint16_t Open() override;
  std::uint16_t Close() override;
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
  // The highest number of a *.msg file (any case) in the directory, never
  // below 1.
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

  // The zone given to messages read without an INTL line (1 at first).
  void SetDefaultZone(std::uint16_t zone);

  // The error of the last StartMessage or ReadHeader (0 when none).
  std::uint16_t LastError() const { return error_; }
  const std::string& directory() const { return directory_; }

 private:
  // Reading side helpers.
  void ReadControlLine(std::string_view line);
  void ReadIntlLine(std::string_view rest);
  void ReadPointLine(std::string_view rest, bool destination);
  void ParseHeaderDateText(const std::string& text);
  std::uint16_t ReadHeaderWord(std::int64_t offset);
  std::uint8_t ReadHeaderByte(std::int64_t offset);
  std::string ReadHeaderText(std::int64_t offset, std::size_t room);

  // Writing side helpers.
  void WriteBytes(std::int64_t offset, std::string_view bytes);
  void WriteWord(std::int64_t offset, std::uint16_t value);
  void WriteText(std::int64_t offset, std::string_view text, std::size_t room);
  void WriteStamp(std::int64_t offset, std::int32_t packed);
  void SetAttribute(std::uint16_t bit, bool on);
  bool HasAttribute(std::uint16_t bit);
  void WriteControlLine(const std::string& line);
  void DiscardWorkFile();
  void CloseMessageFile();

  std::string MessagePath(std::int32_t number) const;
  // The numbers of the *.msg files that are regular files, ascending.
  std::vector<std::int32_t> MessageNumbers() const;
  bool FindToMatches();
  void FindFromCurrent();

  std::string directory_;
  BufferedFile file_;
  std::string workName_;
  bool workOpen_ = false;
  bool messageOpen_ = false;
  std::uint16_t error_ = 0;
  std::int64_t textPos_ = fido::kHeaderSize;
  char lastChar_ = 0;
  NodeAddress dest_;
  NodeAddress orig_;
  std::uint16_t defaultZone_ = 1;
  std::string dateText_;
  std::string timeText_;
  std::int32_t number_ = 0;
  // The text of the message being read, up to its first NUL.
  std::string readText_;
  bool seekOk_ = false;
  bool findOk_ = false;
  std::string findName_;
  std::string findAlias_;
};

}  // namespace talverin::msgbase
