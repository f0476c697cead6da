// The message draft: the part of every message area that is the same in
// all formats.
//
// A MsgDraft holds one message, either the one being built (between
// StartMessage and SaveMessage) or the one being read (after ReadHeader):
// its addresses, names, subject, date and time texts, reply links, cost,
// the format's attribute word, the mail kind and the text with its line
// state. Every setter and getter of the MsgArea interface, and PutChar,
// PutText, PutLine and ReadLine, are implemented here once.
//
// A format derives from MsgDraft instead of MsgArea and gives:
//
//  - a DraftTraits value (its flag table, the lengths its fields keep, its
//    text limits), passed to the constructor;
//  - the operations that are its own: SetPath, Open, Close, Create,
//    SaveMessage, GetNumber, HighestNumber, the moving and reading side
//    (ReadHeader fills msg_ and calls LoadText), last-read pointers;
//  - where needed, the hooks below: BeginMessage (a new message starts),
//    OnAddressSet (control lines that follow an address), SpillText (the
//    text buffer is full), and overrides of single setters whose format
//    stores more than the draft keeps (Fido's seconds, say).
//
// Flag table: each row maps one neutral flag to bits of the format's
// attribute word; a flag with no row does nothing when set and reads false.
// A flag reads true when all the bits of its row are set. For example:
//
//   constexpr FlagBits kFlags[] = {{DraftFlag::kPrivate, 0x0001},
//                                  {DraftFlag::kLocal, 0x0100}};
//   MyArea::MyArea() : MsgDraft(DraftTraits{.flags = kFlags, .subjectLength = 71}) {}
//
// Texts are bytes (code page 437) and are never converted. Nothing here
// touches a file: a draft cannot fail, only SaveMessage can.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "msgbase/msg_area.hpp"
#include "msgbase/spill_file.hpp"

namespace talverin::msgbase {

// The attribute flags known to the interface.
enum class DraftFlag : std::uint8_t {
  kLocal,
  kReceived,
  kPrivate,
  kCrash,
  kKillSent,
  kSent,
  kAttach,
  kReceiptReq,
  kConfirmReq,
  kIsReceipt,
  kFileReq,
};

// One row of a format's flag table.
struct FlagBits {
  DraftFlag flag;
  std::uint32_t bits;
};

// What a format fixes about its messages.
struct DraftTraits {
  // The flag table (see above); must outlive the area (a constexpr array).
  std::span<const FlagBits> flags;
  // Characters kept of the names and the subject; longer texts are cut.
  std::size_t fromNameLength = 35;
  std::size_t toNameLength = 35;
  std::size_t subjectLength = 71;
  // Characters kept of the date text "MM-DD-YY" and the time text HH:MM.
  std::size_t dateTextLength = 8;
  std::size_t timeTextLength = 5;
  // Characters after this many are dropped (0: no limit).
  std::size_t textLimit = 0;
  // The size of the text buffer: when it is full and another character
  // comes, SpillText receives the buffer and the buffer starts again empty.
  // 0: the whole text stays in memory. kTextBlock stands for the current
  // text block (TextBlockSize(), which tests may make smaller).
  std::size_t spillAt = 0;
  // A soft return (141) leaves the line state as it was instead of counting
  // as a character of the line.
  bool softReturnKeepsLineState = false;
  // PutChar keeps the lastLineWrapped flag: true after any character but
  // a line feed, false after a carriage return.
  bool writerKeepsWrapFlag = false;
  // What GetTextPos answers for the first character of the text (the
  // offset of the text in the message file, for formats that use it).
  std::int32_t textOrigin = 0;
};

// The message itself. Formats read it when they save and fill it when they
// read a header.
struct DraftMessage {
  NodeAddress dest;
  NodeAddress orig;
  std::string fromName;
  std::string toName;
  std::string subject;
  // "MM-DD-YY" and HH:MM as given (cut to the traits' lengths); the flags
  // tell whether a setter ran since StartMessage.
  std::string dateText;
  std::string timeText;
  bool dateSet = false;
  bool timeSet = false;
  std::int32_t replyTo = 0;
  std::int32_t firstReply = 0;
  std::int32_t siblingReply = 0;
  std::uint16_t cost = 0;
  // The format's own attribute bits, set through the flag table.
  std::uint32_t attributes = 0;
};

enum class AddressSide : std::uint8_t { kDest, kOrig };

class MsgDraft : public MsgArea {
 public:
  explicit MsgDraft(const DraftTraits& traits);

  // Clears the draft (message, text and line state; the mail kind stays,
  // it is set before StartMessage) and calls BeginMessage.
  void StartMessage() override;

  void SetDestAddr(const NodeAddress& address) override;
  void SetOrigAddr(const NodeAddress& address) override;
  void SetFromName(std::string_view name) override;
  void SetToName(std::string_view name) override;
  void SetSubject(std::string_view subject) override;
  void SetCostValue(std::uint16_t cost) override;
  void SetReplyTo(std::int32_t number) override;
  void SetFirstReply(std::int32_t number) override;
  void SetSiblingReply(std::int32_t number) override;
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
  void SetMailKind(MailKind kind) override;

  // Appends to the text (through the buffer and SpillText when the traits
  // name a buffer size); dropped beyond the text limit.
  void PutChar(char c) override;
  // PutChar for every character, done a block at a time: a report of many
  // megabytes is posted at the speed of copying it.
  void PutText(std::string_view text) override;

  std::string GetFromName() override;
  std::string GetToName() override;
  std::string GetSubject() override;
  std::uint16_t GetCostValue() override;
  std::string GetDateText() override;
  std::string GetTimeText() override;
  std::int32_t GetReplyTo() override;
  std::int32_t GetFirstReply() override;
  std::int32_t GetSiblingReply() override;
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
  // True unless the format keeps an export mark of its own (JAM and Fido
  // answer true).
  bool IsEchoPending() override;

  // Reading the text loaded by LoadText (ReadLine is MsgArea's and works
  // through these).
  char NextChar() override;
  bool AtTextEnd() override;
  void RewindText() override;
  std::int32_t GetTextPos() override;
  void SetTextPos(std::int32_t position) override;

  void SetFlag(DraftFlag flag, bool on);
  bool HasFlag(DraftFlag flag) const;
  MailKind mailKind() const { return mailKind_; }
  const DraftMessage& message() const { return msg_; }

 protected:
  // A new message has been cleared: the format sets its defaults (through
  // the setters or msg_) and prepares what it writes into (a work file).
  virtual void BeginMessage() {}
  // An address was set: a format that carries zones and points in control
  // lines writes them here, with PutControlLine.
  virtual void OnAddressSet(AddressSide side) { (void)side; }
  // The text buffer is full (traits.spillAt): the format moves `block` to
  // where the text goes (a work or spill file). Errors are the format's to
  // keep and report from SaveMessage.
  virtual void SpillText(std::string_view block) { (void)block; }

  // A control line at the text position: a carriage return first when the
  // text does not end with one, then the byte 1, the line and a carriage
  // return.
  void PutControlLine(std::string_view line);

  // The text not yet handed to SpillText (the whole text when nothing
  // spilled), and the characters written in all.
  std::string_view BufferedText() const { return text_; }
  std::int64_t TextLength() const { return textLength_; }
  // Whether the text is empty or its last character (line feeds and, with
  // the trait, soft returns not counted) is a carriage return.
  bool AtLineStart() const { return atLineStart_; }
  char LastChar() const { return lastChar_; }

  // Reading side: makes `text` the current message's text, read from its
  // start.
  void LoadText(std::string text);
  // Clears the message and the text (ReadHeader before filling msg_).
  void ClearDraft();

  const DraftTraits& traits() const { return traits_; }

  DraftMessage msg_;

 private:
  std::string Cut(std::string_view text, std::size_t length) const;
  // traits_.spillAt, the current text block for kTextBlock.
  std::size_t SpillAt() const;

  DraftTraits traits_;
  MailKind mailKind_ = MailKind::kNormal;
  std::string text_;
  std::int64_t textLength_ = 0;
  std::int64_t textPos_ = 0;
  char lastChar_ = 0;
  bool atLineStart_ = true;
};

}  // namespace talverin::msgbase
