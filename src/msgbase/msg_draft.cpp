/*
 * Keeps one message in memory, its header in msg_ and its text in text_, for writing and for
 * reading. The DraftTraits given at construction set the cut lengths, the attribute bits behind
 * each flag, the text limit and the spill size. While writing, text_ may hold just the tail of the
 * text, since full buffers go to SpillText, and textLength_ counts all of it. For reading,
 * LoadText puts in a whole text and textPos_ moves through it. ClearDraft has to come before a
 * different message is started or loaded.
 */
#include "msgbase/msg_draft.hpp"

#include <algorithm>

namespace talverin::msgbase {

namespace {
constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;
constexpr char kKludgeMark = 1;
constexpr unsigned char kSoftReturn = 141;
}  // namespace

// The value kTextBlock asks TextBlockSize for the size at each call; any other value is the size
// itself. The text writers take 0 to mean that nothing is spilled.
std::size_t MsgDraft::SpillAt() const {
  return traits_.spillAt == kTextBlock ? TextBlockSize() : traits_.spillAt;
}

MsgDraft::MsgDraft(const DraftTraits& traits) : traits_(traits) {}

std::string MsgDraft::Cut(std::string_view text, std::size_t length) const {
  return std::string(text.substr(0, length));
}

// mailKind_ is left alone, because SetMailKind is called before StartMessage.
void MsgDraft::ClearDraft() {
  msg_ = DraftMessage{};
  text_.clear();
  textLength_ = 0;
  textPos_ = 0;
  lastChar_ = 0;
  atLineStart_ = true;
  lastLineWrapped_ = false;
}

void MsgDraft::StartMessage() {
  ClearDraft();
  // Called after the reset, so that whatever BeginMessage puts into the draft is not wiped.
  BeginMessage();
}

void MsgDraft::SetDestAddr(const NodeAddress& address) {
  msg_.dest = address;
  // The address is stored first, so the hook finds the new value in msg_.
  OnAddressSet(AddressSide::kDest);
}

void MsgDraft::SetOrigAddr(const NodeAddress& address) {
  msg_.orig = address;
  OnAddressSet(AddressSide::kOrig);
}

void MsgDraft::SetFromName(std::string_view name) { msg_.fromName = Cut(name, traits_.fromNameLength); }
void MsgDraft::SetToName(std::string_view name) { msg_.toName = Cut(name, traits_.toNameLength); }
void MsgDraft::SetSubject(std::string_view subject) {
  msg_.subject = Cut(subject, traits_.subjectLength);
}
void MsgDraft::SetCostValue(std::uint16_t cost) { msg_.cost = cost; }
void MsgDraft::SetReplyTo(std::int32_t number) { msg_.replyTo = number; }
void MsgDraft::SetFirstReply(std::int32_t number) { msg_.firstReply = number; }
void MsgDraft::SetSiblingReply(std::int32_t number) { msg_.siblingReply = number; }

void MsgDraft::SetDateText(std::string_view date) {
  msg_.dateText = Cut(date, traits_.dateTextLength);
  // Set even when the text is empty: the mark records that the setter was called, not that there
  // is a date.
  msg_.dateSet = true;
}

void MsgDraft::SetTimeText(std::string_view time) {
  msg_.timeText = Cut(time, traits_.timeTextLength);
  msg_.timeSet = true;
}

// All rows for the flag are applied, and a flag without a row changes nothing. Bits outside the
// row keep their value.
void MsgDraft::SetFlag(DraftFlag flag, bool on) {
  for (const FlagBits& row : traits_.flags) {
    if (row.flag != flag) continue;
    msg_.attributes = on ? (msg_.attributes | row.bits) : (msg_.attributes & ~row.bits);
  }
}

bool MsgDraft::HasFlag(DraftFlag flag) const {
  for (const FlagBits& row : traits_.flags) {
    // A row with several bits needs all of them: bits 3 with attributes 1 is false. The test for 0
    // is needed because an empty mask would match any attributes.
    if (row.flag == flag && row.bits != 0 && (msg_.attributes & row.bits) == row.bits) return true;
  }
  return false;
}

void MsgDraft::SetLocalFlag(bool on) { SetFlag(DraftFlag::kLocal, on); }
void MsgDraft::SetReceivedFlag(bool on) { SetFlag(DraftFlag::kReceived, on); }
void MsgDraft::SetPrivateFlag(bool on) { SetFlag(DraftFlag::kPrivate, on); }
void MsgDraft::SetCrashFlag(bool on) { SetFlag(DraftFlag::kCrash, on); }
void MsgDraft::SetKillSentFlag(bool on) { SetFlag(DraftFlag::kKillSent, on); }
void MsgDraft::SetSentFlag(bool on) { SetFlag(DraftFlag::kSent, on); }
void MsgDraft::SetAttachFlag(bool on) { SetFlag(DraftFlag::kAttach, on); }
void MsgDraft::SetReceiptReqFlag(bool on) { SetFlag(DraftFlag::kReceiptReq, on); }
void MsgDraft::SetConfirmReqFlag(bool on) { SetFlag(DraftFlag::kConfirmReq, on); }
void MsgDraft::SetIsReceiptFlag(bool on) { SetFlag(DraftFlag::kIsReceipt, on); }
void MsgDraft::SetFileReqFlag(bool on) { SetFlag(DraftFlag::kFileReq, on); }
void MsgDraft::SetMailKind(MailKind kind) { mailKind_ = kind; }

bool MsgDraft::HasLocalFlag() { return HasFlag(DraftFlag::kLocal); }
bool MsgDraft::HasCrashFlag() { return HasFlag(DraftFlag::kCrash); }
bool MsgDraft::HasKillSentFlag() { return HasFlag(DraftFlag::kKillSent); }
bool MsgDraft::HasSentFlag() { return HasFlag(DraftFlag::kSent); }
bool MsgDraft::HasAttachFlag() { return HasFlag(DraftFlag::kAttach); }
bool MsgDraft::HasReceiptReqFlag() { return HasFlag(DraftFlag::kReceiptReq); }
bool MsgDraft::HasConfirmReqFlag() { return HasFlag(DraftFlag::kConfirmReq); }
bool MsgDraft::HasIsReceiptFlag() { return HasFlag(DraftFlag::kIsReceipt); }
bool MsgDraft::HasFileReqFlag() { return HasFlag(DraftFlag::kFileReq); }
bool MsgDraft::HasReceivedFlag() { return HasFlag(DraftFlag::kReceived); }
bool MsgDraft::HasPrivateFlag() { return HasFlag(DraftFlag::kPrivate); }
bool MsgDraft::IsEchoPending() { return true; }

std::string MsgDraft::GetFromName() { return msg_.fromName; }
std::string MsgDraft::GetToName() { return msg_.toName; }
std::string MsgDraft::GetSubject() { return msg_.subject; }
std::uint16_t MsgDraft::GetCostValue() { return msg_.cost; }
std::string MsgDraft::GetDateText() { return msg_.dateText; }
std::string MsgDraft::GetTimeText() { return msg_.timeText; }
std::int32_t MsgDraft::GetReplyTo() { return msg_.replyTo; }
std::int32_t MsgDraft::GetFirstReply() { return msg_.firstReply; }
std::int32_t MsgDraft::GetSiblingReply() { return msg_.siblingReply; }
NodeAddress MsgDraft::GetOrigAddr() { return msg_.orig; }
NodeAddress MsgDraft::GetDestAddr() { return msg_.dest; }

void MsgDraft::PutChar(char c) {
  // Characters beyond the limit are dropped without any report to the caller.
  if (traits_.textLimit != 0 && static_cast<std::size_t>(textLength_) >= traits_.textLimit) return;
  const std::size_t spillAt = SpillAt();
  // The buffer is spilled when the next character arrives, not when it becomes full. With a size
  // of 100, the 101st character passes on the first 100, and the last part of a text remains in
  // text_ even if it fills the buffer.
  if (spillAt != 0 && text_.size() >= spillAt) {
    SpillText(text_);
    text_.clear();
  }
  text_ += c;
  ++textLength_;
  textPos_ = textLength_;
  lastChar_ = c;
  auto u = static_cast<unsigned char>(c);
  // These characters do not change the line state, so after a carriage return and a line feed the
  // text is still at a line start.
  bool keepsState = c == kLineFeed || (u == kSoftReturn && traits_.softReturnKeepsLineState);
  if (c == kCarriageReturn) {
    atLineStart_ = true;
  } else if (!keepsState) {
    atLineStart_ = false;
  }
  // Any character other than a line feed counts here, soft returns included; the flag stays set
  // until a carriage return is written.
  if (traits_.writerKeepsWrapFlag && c != kLineFeed) lastLineWrapped_ = c != kCarriageReturn;
}

// Gives the same result as one PutChar per character, but appends whole chunks. With a buffer size
// of 100 and 90 characters already held, 250 more go in as chunks of 10, 100, 100 and 40, with
// three spills between them.
void MsgDraft::PutText(std::string_view text) {
  const std::size_t spillAt = SpillAt();
  while (!text.empty()) {
    if (traits_.textLimit != 0 && static_cast<std::size_t>(textLength_) >= traits_.textLimit) return;
    if (spillAt != 0 && text_.size() >= spillAt) {
      SpillText(text_);
      text_.clear();
    }
    // As many characters as fit before the buffer is full or the limit is
    // reached, with the state PutChar leaves after the last of them.
    std::size_t n = text.size();
    // The spill above leaves room for at least one character, so the chunk is not empty; the loop
    // moves on and chunk.back() is valid.
    if (spillAt != 0) n = std::min(n, spillAt - text_.size());
    if (traits_.textLimit != 0)
      n = std::min(n, traits_.textLimit - static_cast<std::size_t>(textLength_));
    const std::string_view chunk = text.substr(0, n);
    text.remove_prefix(n);
    text_.append(chunk);
    textLength_ += static_cast<std::int64_t>(n);
    textPos_ = textLength_;
    lastChar_ = chunk.back();
    // Searches backwards for the last character that decides the line state. For "ab", carriage
    // return, line feed it skips the line feed and sets true; a chunk without a deciding character
    // leaves the state as it was.
    for (std::size_t i = chunk.size(); i-- > 0;) {
      const char c = chunk[i];
      const auto u = static_cast<unsigned char>(c);
      if (c == kLineFeed || (u == kSoftReturn && traits_.softReturnKeepsLineState)) continue;
      atLineStart_ = c == kCarriageReturn;
      break;
    }
    if (traits_.writerKeepsWrapFlag) {
      // Only line feeds are skipped here, unlike in the loop above, because a soft return does
      // count for the wrap flag.
      const std::size_t last = chunk.find_last_not_of(kLineFeed);
      if (last != std::string_view::npos) lastLineWrapped_ = chunk[last] != kCarriageReturn;
    }
  }
}

void MsgDraft::PutControlLine(std::string_view line) {
  // An unfinished line is closed first, so that the mark byte starts a line; an empty text gets no
  // carriage return in front.
  if (textLength_ > 0 && lastChar_ != kCarriageReturn) PutChar(kCarriageReturn);
  PutChar(kKludgeMark);
  PutLine(line);
}

void MsgDraft::LoadText(std::string text) {
  text_ = std::move(text);
  textLength_ = static_cast<std::int64_t>(text_.size());
  // Reading starts at the front, whereas the text writers leave the position at the end.
  textPos_ = 0;
  lastLineWrapped_ = false;
}

bool MsgDraft::AtTextEnd() {
  // SetTextPos can produce a negative position. It counts as the end, which keeps NextChar from
  // indexing outside text_.
  return textPos_ < 0 || textPos_ >= static_cast<std::int64_t>(text_.size());
}

char MsgDraft::NextChar() {
  // The 0 can also be a NUL in the text, so a caller that must tell them apart asks AtTextEnd
  // first, as ReadLine does.
  if (AtTextEnd()) return 0;
  return text_[static_cast<std::size_t>(textPos_++)];
}

void MsgDraft::RewindText() {
  textPos_ = 0;
  // Otherwise ReadLine would take the first line for a continuation and drop a leading blank.
  lastLineWrapped_ = false;
}

// Positions seen by callers are shifted by textOrigin: with an origin of 1, the first character is
// at 1. SetTextPos must undo exactly this shift, since ReadLine uses the pair to go back to the
// last blank of a line it cuts.
std::int32_t MsgDraft::GetTextPos() {
  return static_cast<std::int32_t>(textPos_ + traits_.textOrigin);
}

void MsgDraft::SetTextPos(std::int32_t position) {
  // The position is not checked here; AtTextEnd treats one outside the text as the end.
  textPos_ = std::int64_t{position} - traits_.textOrigin;
}

}  // namespace talverin::msgbase
