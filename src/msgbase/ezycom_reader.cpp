// EzycomArea: the reading side (headers, text, moving through the board).
#include "msgbase/ezycom_area.hpp"

#include <algorithm>

#include "common/bytes.hpp"
#include "msgbase/date_texts.hpp"

namespace talverin::msgbase {

using namespace ezycom;

namespace {

std::string Upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return r;
}

}  // namespace

std::int32_t EzycomArea::HighestNumber() {
  std::int64_t size = headerFile_.Size();
  if (size <= 0) return 0;
  return static_cast<std::int32_t>(size / static_cast<std::int64_t>(Header::kSize));
}

std::int32_t EzycomArea::MessageCount() { return HighestNumber(); }

bool EzycomArea::ReadRecord(std::int32_t number, Header& out) {
  if (number < 1 || number > HighestNumber()) return false;
  std::string bytes(Header::kSize, '\0');
  std::int64_t at = static_cast<std::int64_t>(number - 1) * static_cast<std::int64_t>(Header::kSize);
  if (headerFile_.ReadAt(at, bytes.data(), bytes.size()) != 0) return false;
  out = Header::Decode(bytes);
  return true;
}

// The text runs from its offset for its length, up to its first NUL; a
// header that points past the end of the text file gets what is there.
void EzycomArea::ReadHeader() {
  readText_.clear();
  readPos_ = 0;
  Header h;
  if (!ReadRecord(number_, h)) {
    error_ = kNoSuchMessage;
    return;
  }
  error_ = 0;
  header_ = h;
  dateText_ = DateText(static_cast<PackedDateTime>(h.written));
  timeText_ = TimeText(static_cast<PackedDateTime>(h.written)).substr(0, 5);
  std::int64_t size = textFile_.Size();
  if (size < 0 || h.textOffset >= static_cast<std::uint64_t>(size)) return;
  std::uint64_t length = std::min<std::uint64_t>(h.textLength, static_cast<std::uint64_t>(size) - h.textOffset);
  readText_.resize(static_cast<std::size_t>(length));
  std::size_t got = 0;
  if (textFile_.Seek(h.textOffset) != 0 || textFile_.ReadSome(readText_.data(), readText_.size(), got) != 0) {
    got = 0;
  }
  readText_.resize(got);
  std::size_t nul = readText_.find('\0');
  if (nul != std::string::npos) readText_.resize(nul);
}

char EzycomArea::NextChar() {
  if (readPos_ >= readText_.size()) return 0;
  return readText_[readPos_++];
}
bool EzycomArea::AtTextEnd() { return readPos_ >= readText_.size(); }
void EzycomArea::RewindText() { readPos_ = 0; }
std::int32_t EzycomArea::GetTextPos() { return static_cast<std::int32_t>(readPos_); }
void EzycomArea::SetTextPos(std::int32_t position) {
  readPos_ = position < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(position), readText_.size());
}

std::string EzycomArea::GetFromName() { return header_.fromName; }
std::string EzycomArea::GetToName() { return header_.toName; }
std::string EzycomArea::GetSubject() { return header_.subject; }
std::uint16_t EzycomArea::GetCostValue() { return header_.cost; }
std::string EzycomArea::GetDateText() { return dateText_; }
std::string EzycomArea::GetTimeText() { return timeText_; }
std::int32_t EzycomArea::GetReplyTo() { return header_.replyTo; }
std::int32_t EzycomArea::GetFirstReply() { return header_.firstReply; }
NodeAddress EzycomArea::GetOrigAddr() { return header_.orig; }
NodeAddress EzycomArea::GetDestAddr() { return header_.dest; }

bool EzycomArea::HasLocalFlag() { return (header_.attributes & kLocal) != 0; }
bool EzycomArea::HasCrashFlag() { return (header_.netAttributes & kCrash) != 0; }
bool EzycomArea::HasKillSentFlag() { return (header_.netAttributes & kKillSent) != 0; }
bool EzycomArea::HasSentFlag() { return (header_.netAttributes & kSent) != 0; }
bool EzycomArea::HasAttachFlag() { return (header_.netAttributes & kFileAttached) != 0; }
bool EzycomArea::HasReceiptReqFlag() { return (header_.netAttributes & kReceiptRequest) != 0; }
bool EzycomArea::HasConfirmReqFlag() { return false; }
bool EzycomArea::HasIsReceiptFlag() { return (header_.netAttributes & kIsReceipt) != 0; }
bool EzycomArea::HasFileReqFlag() { return (header_.netAttributes & kFileRequest) != 0; }
bool EzycomArea::HasReceivedFlag() { return (header_.attributes & kReceived) != 0; }
bool EzycomArea::HasPrivateFlag() { return (header_.attributes & kPrivate) != 0; }
bool EzycomArea::MessageDeleted() { return (header_.attributes & kDeleted) != 0; }
bool EzycomArea::IsEchoPending() { return ExportBit() != 0 && (header_.attributes & ExportBit()) != 0; }

std::int32_t EzycomArea::GetPosition() { return number_; }
void EzycomArea::SetPosition(std::int32_t position) { number_ = position; }

// A deleted message is passed over by every seek.
bool EzycomArea::Visible(std::int32_t number) {
  Header h;
  return ReadRecord(number, h) && (h.attributes & kDeleted) == 0;
}

void EzycomArea::SeekFrom(std::int32_t number) {
  std::int32_t highest = HighestNumber();
  for (std::int32_t n = number < 1 ? 1 : number; n <= highest; ++n) {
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
  std::int32_t highest = HighestNumber();
  for (std::int32_t n = number_ - 1 > highest ? highest : number_ - 1; n >= 1; --n) {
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
  std::string to = Upper(h.toName);
  return to == findName_ || (!findAlias_.empty() && to == findAlias_);
}

void EzycomArea::FindToFirst(std::string_view name, std::string_view alias) {
  findName_ = Upper(name.substr(0, Header::kNameRoom));
  findAlias_ = Upper(alias.substr(0, Header::kNameRoom));
  number_ = 0;
  FindToNext();
}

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

// Only a message that exists is written back; the text stays where it is.
void EzycomArea::RewriteHeader() {
  Header old;
  if (!ReadRecord(number_, old)) return;
  Bytes record = header_.Encode();
  std::int64_t at = static_cast<std::int64_t>(number_ - 1) * static_cast<std::int64_t>(Header::kSize);
  error_ = headerFile_.WriteAt(at, record.data(), record.size());
}

void EzycomArea::DeleteMessage() {
  if (!ReadRecord(number_, header_)) return;
  header_.attributes |= kDeleted;
  RewriteHeader();
}

std::int32_t EzycomArea::ReadLastRead(std::uint16_t) { return 0; }
void EzycomArea::WriteLastRead(std::uint16_t, std::int32_t) {}

}  // namespace talverin::msgbase
