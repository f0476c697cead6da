// EzycomArea: the reading side (headers, text, moving through the board).
#include <algorithm>

#include "common/bytes.hpp"
#include "common/text.hpp"
#include "msgbase/date_texts.hpp"
#include "msgbase/ezycom_area.hpp"

namespace talverin::msgbase {

using namespace ezycom;

namespace {

// Network attributes sit above the eight message attribute bits in the draft's word: crash, 0x08
// in the record, becomes 0x0800.
constexpr std::uint32_t kNetShift = 8;

// Message 1 lies at offset 0, message 3 at 372. The product is taken in 64 bits, as a high number
// would overflow 32.
std::int64_t RecordOffset(std::int32_t number) {
  return static_cast<std::int64_t>(number - 1) * static_cast<std::int64_t>(Header::kSize);
}

}  // namespace

// A size of zero or below counts as no messages. The division drops a record cut short: 400 bytes
// give 2.
std::int32_t EzycomArea::HighestNumber() {
  std::int64_t size = headerFile_.Size();
  if (size <= 0) return 0;
  return static_cast<std::int32_t>(size / static_cast<std::int64_t>(Header::kSize));
}

std::int32_t EzycomArea::MessageCount() { return HighestNumber(); }

// The bound is worked out again at each call; `out` is left alone when the number is out of range
// or the read fails.
bool EzycomArea::ReadRecord(std::int32_t number, Header& out) {
  if (number < 1 || number > HighestNumber()) return false;
  std::string bytes(Header::kSize, '\0');
  if (headerFile_.ReadAt(RecordOffset(number), bytes.data(), bytes.size()) != 0) return false;
  out = Header::Decode(bytes);
  return true;
}

// The text runs from its offset for its length, up to its first NUL; a
// header that points past the end of the text file gets what is there.
void EzycomArea::ReadHeader() {
  // Cleared before the read, so a missing message leaves nothing of the previous one in the draft.
  ClearDraft();
  record_ = Header{};
  Header h;
  if (!ReadRecord(number_, h)) {
    error_ = kNoSuchMessage;
    return;
  }
  error_ = 0;
  record_ = h;
  msg_.dest = h.dest;
  msg_.orig = h.orig;
  msg_.fromName = h.fromName;
  msg_.toName = h.toName;
  msg_.subject = h.subject;
  msg_.dateText = DateText(static_cast<PackedDateTime>(h.written));
  msg_.timeText = TimeText(static_cast<PackedDateTime>(h.written)).substr(0, 5);
  msg_.replyTo = h.replyTo;
  msg_.firstReply = h.firstReply;
  msg_.cost = h.cost;
  msg_.attributes = h.attributes | (std::uint32_t{h.netAttributes} << kNetShift);

  std::string text;
  std::int64_t size = textFile_.Size();
  // The offset is tested first because the subtraction below is unsigned and would wrap. In a file
  // of 1000 bytes, offset 900 and length 300 give 100 bytes.
  if (size > 0 && h.textOffset < static_cast<std::uint64_t>(size)) {
    text.resize(static_cast<std::size_t>(
        std::min<std::uint64_t>(h.textLength, static_cast<std::uint64_t>(size) - h.textOffset)));
    std::size_t got = 0;
    // A failed read leaves the text empty but error_ at 0, as the header has been loaded.
    if (textFile_.Seek(h.textOffset) != 0 || textFile_.ReadSome(text.data(), text.size(), got) != 0) {
      got = 0;
    }
    text.resize(got);
    std::size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
  }
  LoadText(std::move(text));
}

// Answers for the header held in the draft; moving the position alone does not change it.
bool EzycomArea::MessageDeleted() { return (msg_.attributes & kDeleted) != 0; }

std::int32_t EzycomArea::GetPosition() { return number_; }
void EzycomArea::SetPosition(std::int32_t position) { number_ = position; }

// A deleted message is passed over by every seek.
bool EzycomArea::Visible(std::int32_t number) {
  Header h;
  return ReadRecord(number, h) && (h.attributes & kDeleted) == 0;
}

// The search starts at `number` itself. When no visible message is left, the position stays where
// it was and only seekOk_ tells.
void EzycomArea::SeekFrom(std::int32_t number) {
  std::int32_t highest = HighestNumber();
  for (std::int32_t n = std::max(number, 1); n <= highest; ++n) {
    if (Visible(n)) {
      number_ = n;
      seekOk_ = true;
      return;
    }
  }
  seekOk_ = false;
}

void EzycomArea::SeekNext() { SeekFrom(number_ + 1); }

void EzycomArea::SeekPrevious() {
  // A position past the end starts from the last record: 50 in a board of 10 begins at 10.
  for (std::int32_t n = std::min(number_ - 1, HighestNumber()); n >= 1; --n) {
    if (Visible(n)) {
      number_ = n;
      seekOk_ = true;
      return;
    }
  }
  seekOk_ = false;
}

bool EzycomArea::SeekOk() { return seekOk_; }

bool EzycomArea::FindToMatches() {
  Header h;
  if (!ReadRecord(number_, h) || (h.attributes & (kDeleted | kReceived)) != 0) return false;
  std::string to = UpperCase(h.toName);
  // An empty alias is left out, or it would match a message without a receiver name.
  return to == findName_ || (!findAlias_.empty() && to == findAlias_);
}

void EzycomArea::FindToFirst(std::string_view name, std::string_view alias) {
  // Cut to the room of the stored name; a longer one could never equal it.
  findName_ = UpperCase(name.substr(0, Header::kNameRoom));
  findAlias_ = UpperCase(alias.substr(0, Header::kNameRoom));
  number_ = 0;
  FindToNext();
}

// FindToMatches looks at number_, so the position moves with the search, and a failed one ends on
// the last record tried. A call after a match goes on behind it.
void EzycomArea::FindToNext() {
  std::int32_t highest = HighestNumber();
  for (std::int32_t n = number_ + 1; n >= 1 && n <= highest; ++n) {
    number_ = n;
    if (FindToMatches()) {
      findOk_ = true;
      return;
    }
  }
  findOk_ = false;
}

bool EzycomArea::FindToOk() { return findOk_; }

// Only a message that exists is written back; its text stays where it is.
void EzycomArea::RewriteHeader() {
  Header old;
  if (!ReadRecord(number_, old)) return;
  Bytes record = HeaderOfDraft().Encode();
  error_ = headerFile_.WriteAt(RecordOffset(number_), record.data(), record.size());
}

// The message's header as stored, with the deleted bit set.
void EzycomArea::DeleteMessage() {
  ReadHeader();
  if (error_ != 0) return;
  msg_.attributes |= kDeleted;
  RewriteHeader();
}

std::int32_t EzycomArea::ReadLastRead(std::uint16_t) { return 0; }
void EzycomArea::WriteLastRead(std::uint16_t, std::int32_t) {}

}  // namespace talverin::msgbase
