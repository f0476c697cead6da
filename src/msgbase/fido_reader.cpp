// FidoArea: the reading side (headers, text, moving through the directory,
// last-read pointers).
#include "msgbase/fido_area.hpp"

#include <algorithm>

#include "common/bytes.hpp"
#include "common/fs.hpp"
#include "msgbase/address_text.hpp"
#include "msgbase/date_texts.hpp"
#include "msgbase/file_access.hpp"
#include "msgbase/number_text.hpp"

namespace talverin::msgbase {

using namespace fido;

namespace {

constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;
constexpr char kKludgeMark = 1;
constexpr std::size_t kNameRoom = 35;

std::string UpperTrimmed(std::string_view s, std::size_t room) {
  std::string r(s.substr(0, room));
  for (char& c : r) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  while (!r.empty() && r.back() == ' ') r.pop_back();
  while (!r.empty() && r.front() == ' ') r.erase(r.begin());
  return r;
}

std::string TwoDigits(int v) {
  std::string s = std::to_string(((v % 100) + 100) % 100);
  return s.size() == 1 ? "0" + s : s;
}

}  // namespace

std::uint8_t FidoArea::ReadHeaderByte(std::int64_t offset) {
  std::uint8_t b = 0;
  if (!file_.is_open() || !file_.Seek(offset) || !file_.Read(&b, 1)) return 0;
  return b;
}

std::uint16_t FidoArea::ReadHeaderWord(std::int64_t offset) {
  return static_cast<std::uint16_t>(ReadHeaderByte(offset) | (ReadHeaderByte(offset + 1) << 8));
}

std::string FidoArea::ReadHeaderText(std::int64_t offset, std::size_t room) {
  std::string field(room, '\0');
  if (!file_.is_open() || !file_.Seek(offset) || !file_.Read(field.data(), room)) return {};
  return get_cstr(field, 0, room);
}

// "DD Mon YY  HH:MM:SS", or "Www DD Mon YY HH:MM" as some editors write it.
// Blanks inside the numbers stand for zeros.
void FidoArea::ParseHeaderDateText(const std::string& text) {
  auto digits = [&](std::size_t from) {
    std::string d = text.size() >= from + 2 ? text.substr(from, 2) : std::string("00");
    for (char& c : d) {
      if (c == ' ') c = '0';
    }
    return d;
  };
  auto month = [&](std::size_t from) {
    return text.size() >= from + 3 ? MonthFromAbbrev(text.substr(from, 3)) : 0;
  };
  auto colonAt = [&](std::size_t at) { return text.size() > at && text[at] == ':'; };
  if (month(3) != 0 && colonAt(13)) {
    dateText_ = TwoDigits(month(3)) + "-" + digits(0) + "-" + digits(7);
    timeText_ = digits(11) + ":" + digits(14);
    return;
  }
  if (month(7) != 0 && colonAt(16)) {
    dateText_ = TwoDigits(month(7)) + "-" + digits(4) + "-" + digits(11);
    timeText_ = digits(14) + ":" + digits(17);
    return;
  }
  dateText_ = "09-06-89";
  timeText_ = "19:76";
}

void FidoArea::ReadIntlLine(std::string_view rest) {
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  std::size_t blank = rest.find(' ');
  std::string_view destText = rest.substr(0, blank);
  std::string_view origText = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
  NodeAddress d = ReadAddressText(destText, dest_).address;
  NodeAddress o = ReadAddressText(origText, orig_).address;
  dest_.zone = d.zone;
  dest_.net = d.net;
  dest_.node = d.node;
  orig_.zone = o.zone;
  orig_.net = o.net;
  orig_.node = o.node;
}

void FidoArea::ReadPointLine(std::string_view rest, bool destination) {
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  std::uint16_t point;
  ReadWord(rest, point);
  (destination ? dest_ : orig_).point = point;
}

void FidoArea::ReadControlLine(std::string_view line) {
  if (!line.empty() && line.front() == kLineFeed) line.remove_prefix(1);
  if (line.empty() || line.front() != kKludgeMark) return;
  line.remove_prefix(1);
  if (line.starts_with("INTL ")) ReadIntlLine(line.substr(5));
  if (line.starts_with("TOPT ")) ReadPointLine(line.substr(5), true);
  if (line.starts_with("FMPT ")) ReadPointLine(line.substr(5), false);
}

void FidoArea::ReadHeader() {
  error_ = 0;
  DiscardWorkFile();
  CloseMessageFile();
  readText_.clear();
  textPos_ = kHeaderSize;
  std::string path = MessagePath(number_);
  if (!PathExists(path)) {
    error_ = kNoSuchMessage;
    return;
  }
  // Read/write so that flags can be changed; a message we may not change
  // can still be read.
  if (!file_.Open(path, OpenMode::kReadWriteDenyNone, Creation::kExisting) &&
      !file_.Open(path, OpenMode::kReadDenyNone, Creation::kExisting)) {
    error_ = kCannotOpenMessage;
    return;
  }
  messageOpen_ = true;
  dest_ = NodeAddress{defaultZone_, ReadHeaderWord(kDestNetAt), ReadHeaderWord(kDestNodeAt), 0};
  orig_ = NodeAddress{defaultZone_, ReadHeaderWord(kOrigNetAt), ReadHeaderWord(kOrigNodeAt), 0};
  ParseHeaderDateText(ReadHeaderText(kDateTextAt, 20));

  std::int64_t size = file_.Size();
  if (size > kHeaderSize && file_.Seek(kHeaderSize)) {
    readText_.resize(static_cast<std::size_t>(size - kHeaderSize));
    if (!file_.Read(readText_.data(), readText_.size())) readText_.clear();
  }
  // The text ends at its first NUL.
  if (std::size_t nul = readText_.find('\0'); nul != std::string::npos) readText_.resize(nul);
  std::size_t start = 0;
  while (start < readText_.size()) {
    std::size_t end = readText_.find(kCarriageReturn, start);
    if (end == std::string::npos) end = readText_.size();
    ReadControlLine(std::string_view(readText_).substr(start, end - start));
    start = end + 1;
  }
  lastLineWrapped_ = false;
}

bool FidoArea::AtTextEnd() {
  return textPos_ < kHeaderSize ||
         textPos_ - kHeaderSize >= static_cast<std::int64_t>(readText_.size());
}

char FidoArea::NextChar() {
  if (AtTextEnd()) return 0;
  return readText_[static_cast<std::size_t>(textPos_++ - kHeaderSize)];
}

void FidoArea::RewindText() {
  textPos_ = kHeaderSize;
  lastLineWrapped_ = false;
}
std::int32_t FidoArea::GetTextPos() { return static_cast<std::int32_t>(textPos_); }
void FidoArea::SetTextPos(std::int32_t position) { textPos_ = position; }

std::string FidoArea::GetFromName() { return ReadHeaderText(kFromAt, 36); }
std::string FidoArea::GetToName() { return ReadHeaderText(kToAt, 36); }
std::string FidoArea::GetSubject() { return ReadHeaderText(kSubjectAt, 72); }
std::uint16_t FidoArea::GetCostValue() { return ReadHeaderWord(kCostAt); }
std::string FidoArea::GetDateText() { return dateText_; }
std::string FidoArea::GetTimeText() { return timeText_; }
std::int32_t FidoArea::GetReplyTo() { return ReadHeaderWord(kReplyToAt); }
std::int32_t FidoArea::GetFirstReply() { return ReadHeaderWord(kNextReplyAt); }
NodeAddress FidoArea::GetOrigAddr() { return orig_; }
NodeAddress FidoArea::GetDestAddr() { return dest_; }

bool FidoArea::HasAttribute(std::uint16_t bit) { return (ReadHeaderWord(kAttributeAt) & bit) != 0; }
bool FidoArea::HasLocalFlag() { return HasAttribute(kLocal); }
bool FidoArea::HasCrashFlag() { return HasAttribute(kCrash); }
bool FidoArea::HasKillSentFlag() { return HasAttribute(kKillSent); }
bool FidoArea::HasSentFlag() { return HasAttribute(kSent); }
bool FidoArea::HasAttachFlag() { return HasAttribute(kFileAttached); }
bool FidoArea::HasReceiptReqFlag() { return HasAttribute(kReceiptRequest); }
bool FidoArea::HasConfirmReqFlag() { return HasAttribute(kAuditRequest); }
bool FidoArea::HasIsReceiptFlag() { return HasAttribute(kIsReceipt); }
bool FidoArea::HasFileReqFlag() { return HasAttribute(kFileRequest); }
bool FidoArea::HasReceivedFlag() { return HasAttribute(kReceived); }
bool FidoArea::HasPrivateFlag() { return HasAttribute(kPrivate); }

bool FidoArea::MessageDeleted() { return !PathExists(MessagePath(number_)); }

std::int32_t FidoArea::GetPosition() { return number_; }
void FidoArea::SetPosition(std::int32_t position) { number_ = position; }

void FidoArea::SeekFrom(std::int32_t number) {
  auto numbers = MessageNumbers();
  auto it = std::lower_bound(numbers.begin(), numbers.end(), number);
  seekOk_ = it != numbers.end();
  if (seekOk_) number_ = *it;
}

void FidoArea::SeekNext() {
  if (number_ == INT32_MAX) {
    seekOk_ = false;
    return;
  }
  SeekFrom(number_ + 1);
}

void FidoArea::SeekPrevious() {
  auto numbers = MessageNumbers();
  auto it = std::lower_bound(numbers.begin(), numbers.end(), number_);
  seekOk_ = it != numbers.begin();
  if (seekOk_) number_ = *(it - 1);
}

bool FidoArea::SeekOk() { return seekOk_; }

bool FidoArea::FindToMatches() {
  ReadHeader();
  if (error_ != 0 || HasReceivedFlag()) return false;
  std::string to = UpperTrimmed(GetToName(), kNameRoom);
  return (!findName_.empty() && to == findName_) || (!findAlias_.empty() && to == findAlias_);
}

void FidoArea::FindFromCurrent() {
  while (seekOk_) {
    if (FindToMatches()) {
      findOk_ = true;
      return;
    }
    SeekNext();
  }
  findOk_ = false;
}

void FidoArea::FindToFirst(std::string_view name, std::string_view alias) {
  findName_ = UpperTrimmed(name, kNameRoom);
  findAlias_ = UpperTrimmed(alias, kNameRoom);
  SeekFrom(0);
  FindFromCurrent();
}

void FidoArea::FindToNext() {
  SeekNext();
  FindFromCurrent();
}

bool FidoArea::FindToOk() { return findOk_; }

void FidoArea::RewriteHeader() {
  if (messageOpen_) file_.Flush();
}

void FidoArea::DeleteMessage() {
  CloseMessageFile();
  Fs().Remove(MessagePath(number_));
}

std::int32_t FidoArea::MessageCount() { return static_cast<std::int32_t>(MessageNumbers().size()); }

// One 16-bit value per user in the directory's "lastread" file; beyond its
// end a pointer reads as 0.
std::int32_t FidoArea::ReadLastRead(std::uint16_t user) {
  char b[2] = {0, 0};
  if (ReadFileAt(directory_ + "lastread", std::int64_t{user} * 2, b, 2) != 0) return 0;
  return get_u16le(std::string_view(b, 2), 0);
}

void FidoArea::WriteLastRead(std::uint16_t user, std::int32_t value) {
  Bytes b;
  put_u16le(b, static_cast<std::uint16_t>(value));
  std::string name = directory_ + "lastread";
  if (ExtendFile(name, std::int64_t{user} * 2) != 0) return;
  WriteFileAt(name, std::int64_t{user} * 2, b.data(), b.size());
}

}  // namespace talverin::msgbase
