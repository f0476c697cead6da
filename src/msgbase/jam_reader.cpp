// JamArea: the reading side (headers through the index, text with the
// control subfields in front, moving through the base, header rewrites,
// last-read records).
#include <algorithm>
#include <cstdio>

#include "common/fs.hpp"
#include "msgbase/address_text.hpp"
#include "msgbase/date_texts.hpp"
#include "msgbase/jam_area.hpp"
#include "msgbase/name_crc.hpp"

namespace talverin::msgbase {

using namespace jam;

namespace {

constexpr std::size_t kIndexBlock = 500;
constexpr char kKludgeMark = 1;
constexpr char kCarriageReturn = 13;

std::string ControlLine(std::string_view tag, std::string_view data) {
  return std::string(1, kKludgeMark) + std::string(tag) + std::string(data) + kCarriageReturn;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// Index records are read in blocks of 500 and kept until the base changes.
bool JamArea::ReadIndex(std::uint32_t number, IndexRecord& out) {
  if (!jdx_.is_open() || number < base_.baseMessageNumber) return false;
  const std::uint32_t record = number - base_.baseMessageNumber;
  if (record < cacheFirst_ || record - cacheFirst_ >= indexCache_.size()) {
    indexCache_.clear();
    const std::int64_t size = jdx_.Size();
    const std::int64_t count = size < 0 ? 0 : size / static_cast<std::int64_t>(kIndexRecordSize);
    if (record >= count) return false;
    cacheFirst_ = record - record % kIndexBlock;
    const auto n = static_cast<std::size_t>(
        std::min<std::int64_t>(kIndexBlock, count - static_cast<std::int64_t>(cacheFirst_)));
    std::string bytes(n * kIndexRecordSize, '\0');
    if (jdx_.ReadAt(static_cast<std::int64_t>(cacheFirst_) * kIndexRecordSize, bytes.data(),
                    bytes.size()) != 0) {
      return false;
    }
    for (std::size_t i = 0; i < n; ++i) indexCache_.push_back(DecodeIndex(bytes, i * kIndexRecordSize));
    if (record - cacheFirst_ >= indexCache_.size()) return false;
  }
  out = indexCache_[record - cacheFirst_];
  return true;
}

void JamArea::ReadHeader() {
  header_ = MessageHeader{};
  header_.messageNumber = 0;
  fromName_.clear();
  toName_.clear();
  subject_.clear();
  dest_ = orig_ = NodeAddress{};
  dateText_.clear();
  timeText_.clear();
  controlLines_.clear();
  textPos_ = 0;
  windowAt_ = -1;
  window_.clear();
  headerAt_ = -1;

  IndexRecord index;
  if (!ReadIndex(position_, index) || index.headerOffset == kNoCrc) {
    ioError_ = kBadHeader;
    return;
  }
  std::string fixed(kFixedHeaderSize, '\0');
  MessageHeader h;
  ioError_ = jhr_.ReadAt(index.headerOffset, fixed.data(), fixed.size());
  if (ioError_ != 0) return;
  const std::int64_t size = jhr_.Size();
  if (!DecodeFixed(fixed, h) ||
      static_cast<std::int64_t>(index.headerOffset + kFixedHeaderSize + h.subfieldLength) > size) {
    ioError_ = kBadHeader;
    return;
  }
  std::string area(h.subfieldLength, '\0');
  ioError_ = jhr_.ReadAt(index.headerOffset + kFixedHeaderSize, area.data(), area.size());
  if (ioError_ != 0) return;
  if (!DecodeSubfields(area, h.subfields)) {
    ioError_ = kBadHeader;
    return;
  }
  header_ = std::move(h);
  headerAt_ = index.headerOffset;
  for (const Subfield& s : header_.subfields) {
    switch (s.id) {
      case kOrigAddress: orig_ = ReadAddressText(s.data, {}).address; break;
      case kDestAddress: dest_ = ReadAddressText(s.data, {}).address; break;
      case kSenderName: fromName_ = s.data; break;
      case kReceiverName: toName_ = s.data; break;
      case kSubject:
      case kFileRequestSubject: subject_ = s.data; break;
      case kMsgId: controlLines_ += ControlLine("MSGID: ", s.data); break;
      case kReplyId: controlLines_ += ControlLine("REPLY: ", s.data); break;
      case kPid: controlLines_ += ControlLine("PID: ", s.data); break;
      case kPath: controlLines_ += ControlLine("PATH: ", s.data); break;
      case kKludge: controlLines_ += ControlLine("", s.data); break;
      default: break;
    }
  }
  const LocalTime written = TimeOfSeconds(header_.dateWritten);
  char date[16], time[16];
  std::snprintf(date, sizeof date, "%02d-%02d-%02d", written.month, written.day, written.year % 100);
  std::snprintf(time, sizeof time, "%02d:%02d", written.hour, written.minute);
  dateText_ = date;
  timeText_ = time;
}

void JamArea::RewindText() {
  textPos_ = 0;
  lastLineWrapped_ = false;
}

bool JamArea::AtTextEnd() {
  return textPos_ >= static_cast<std::int64_t>(controlLines_.size()) + header_.textLength;
}

// The text is read through a window of 4000 bytes, however long it is.
char JamArea::NextChar() {
  if (AtTextEnd()) return 0;
  const std::int64_t at = textPos_++;
  const auto lines = static_cast<std::int64_t>(controlLines_.size());
  if (at < lines) return controlLines_[static_cast<std::size_t>(at)];
  const std::int64_t offset = at - lines;
  if (windowAt_ < 0 || offset < windowAt_ ||
      offset >= windowAt_ + static_cast<std::int64_t>(window_.size())) {
    const auto n = static_cast<std::size_t>(
        std::min<std::int64_t>(kTextBuffer, header_.textLength - offset));
    window_.assign(n, '\0');
    ioError_ = jdt_.ReadAt(header_.textOffset + offset, window_.data(), n);
    if (ioError_ != 0) {
      // A text that cannot be read ends here.
      windowAt_ = -1;
      textPos_ = lines + header_.textLength;
      return 0;
    }
    windowAt_ = offset;
  }
  return window_[static_cast<std::size_t>(offset - windowAt_)];
}

std::int32_t JamArea::GetTextPos() { return static_cast<std::int32_t>(textPos_); }
void JamArea::SetTextPos(std::int32_t position) { textPos_ = std::max(0, position); }

std::string JamArea::GetFromName() { return fromName_; }
std::string JamArea::GetToName() { return toName_; }
std::string JamArea::GetSubject() { return subject_; }
std::uint16_t JamArea::GetCostValue() { return static_cast<std::uint16_t>(header_.cost); }
std::string JamArea::GetDateText() { return dateText_; }
std::string JamArea::GetTimeText() { return timeText_; }
std::int32_t JamArea::GetReplyTo() { return static_cast<std::int32_t>(header_.replyTo); }
std::int32_t JamArea::GetFirstReply() { return static_cast<std::int32_t>(header_.firstReply); }
std::int32_t JamArea::GetSiblingReply() { return static_cast<std::int32_t>(header_.nextReply); }
NodeAddress JamArea::GetOrigAddr() { return orig_; }
NodeAddress JamArea::GetDestAddr() { return dest_; }
bool JamArea::HasLocalFlag() { return HasAttribute(kLocal); }
bool JamArea::HasCrashFlag() { return HasAttribute(kCrash); }
bool JamArea::HasKillSentFlag() { return HasAttribute(kKillSent); }
bool JamArea::HasSentFlag() { return HasAttribute(kSent); }
bool JamArea::HasAttachFlag() { return HasAttribute(kFileAttach); }
bool JamArea::HasReceiptReqFlag() { return HasAttribute(kReceiptRequest); }
bool JamArea::HasConfirmReqFlag() { return HasAttribute(kConfirmRequest); }
bool JamArea::HasIsReceiptFlag() { return false; }
bool JamArea::HasFileReqFlag() { return HasAttribute(kFileRequest); }
bool JamArea::HasReceivedFlag() { return HasAttribute(kRead); }
bool JamArea::HasPrivateFlag() { return HasAttribute(kPrivate); }
bool JamArea::MessageDeleted() { return headerAt_ < 0 || HasAttribute(kDeleted); }

std::int32_t JamArea::GetPosition() { return static_cast<std::int32_t>(position_); }
void JamArea::SetPosition(std::int32_t position) {
  position_ = static_cast<std::uint32_t>(position);
}

// A message exists while its index record points to a readable header that
// is not marked deleted; it is then the current message.
bool JamArea::MessageExists(std::uint32_t number) {
  position_ = number;
  ReadHeader();
  return headerAt_ >= 0 && !HasAttribute(kDeleted);
}

void JamArea::SeekExisting(std::int64_t from, int step) {
  const std::int64_t first = base_.baseMessageNumber;
  const std::int64_t last = static_cast<std::uint32_t>(HighestNumber());
  seekOk_ = false;
  std::int64_t n = from;
  if (step > 0) n = std::max(n, first);
  if (step < 0) n = std::min(n, last);
  for (; n >= first && n <= last; n += step) {
    if (MessageExists(static_cast<std::uint32_t>(n))) {
      seekOk_ = true;
      return;
    }
  }
}

void JamArea::SeekFrom(std::int32_t number) {
  SeekExisting(std::max<std::int64_t>(static_cast<std::uint32_t>(number), base_.baseMessageNumber),
               1);
}
void JamArea::SeekNext() { SeekExisting(static_cast<std::int64_t>(position_) + 1, 1); }
void JamArea::SeekPrevious() { SeekExisting(static_cast<std::int64_t>(position_) - 1, -1); }
bool JamArea::SeekOk() { return seekOk_; }

bool JamArea::FindToMatches() {
  if (HasAttribute(kRead)) return false;
  return SameName(toName_, findName_) || (!findAlias_.empty() && SameName(toName_, findAlias_));
}

// The index holds the checksum of every receiver name: only messages whose
// checksum matches are read.
void JamArea::FindFrom(std::int64_t number) {
  findOk_ = false;
  const std::uint32_t nameCrc = NameCrc(findName_);
  const std::uint32_t aliasCrc = NameCrc(findAlias_);
  const std::int64_t last = static_cast<std::uint32_t>(HighestNumber());
  for (std::int64_t n = std::max<std::int64_t>(number, base_.baseMessageNumber); n <= last; ++n) {
    IndexRecord index;
    if (!ReadIndex(static_cast<std::uint32_t>(n), index)) return;
    if (index.receiverCrc != nameCrc && (findAlias_.empty() || index.receiverCrc != aliasCrc)) {
      continue;
    }
    if (MessageExists(static_cast<std::uint32_t>(n)) && FindToMatches()) {
      findOk_ = true;
      return;
    }
  }
}

void JamArea::FindToFirst(std::string_view name, std::string_view alias) {
  findName_ = name;
  findAlias_ = alias;
  FindFrom(base_.baseMessageNumber);
}
void JamArea::FindToNext() { FindFrom(static_cast<std::int64_t>(position_) + 1); }
bool JamArea::FindToOk() { return findOk_; }

// Flags live in the fixed part: only those 76 bytes are written back.
void JamArea::RewriteHeader() {
  if (headerAt_ < 0) return;
  if (!Lock()) {
    ioError_ = kLockFailed;
    return;
  }
  Bytes b = Encode(header_);
  ioError_ = jhr_.WriteAt(headerAt_, b.data(), kFixedHeaderSize);
  if (ioError_ == 0) ++base_.modCounter;
  if (!Unlock() && ioError_ == 0) ioError_ = kLockFailed;
}

void JamArea::DeleteMessage() {
  if (headerAt_ < 0 || HasAttribute(kDeleted)) return;
  if (!Lock()) {
    ioError_ = kLockFailed;
    return;
  }
  header_.attribute |= kDeleted;
  Bytes b = Encode(header_);
  ioError_ = jhr_.WriteAt(headerAt_, b.data(), kFixedHeaderSize);
  if (ioError_ == 0) {
    if (base_.activeMessages > 0) --base_.activeMessages;
    ++base_.modCounter;
  }
  if (!Unlock() && ioError_ == 0) ioError_ = kLockFailed;
}

std::int32_t JamArea::MessageCount() {
  if (lockDepth_ == 0 && jhr_.is_open()) ioError_ = ReadBaseHeader();
  return static_cast<std::int32_t>(base_.activeMessages);
}

std::int32_t JamArea::ReadLastRead(std::uint16_t user) {
  AreaFile jlr;
  ioError_ = jlr.Open(PathOf(".jlr"), OpenMode::kReadDenyNone);
  if (ioError_ != 0) return 0;
  std::string record(kLastReadSize, '\0');
  const std::int64_t size = jlr.Size();
  for (std::int64_t at = 0; at + static_cast<std::int64_t>(kLastReadSize) <= size;
       at += kLastReadSize) {
    ioError_ = jlr.ReadAt(at, record.data(), record.size());
    if (ioError_ != 0) return 0;
    LastReadRecord r = DecodeLastRead(record);
    if (r.userId == user) return static_cast<std::int32_t>(r.lastRead);
  }
  return 0;
}

void JamArea::WriteLastRead(std::uint16_t user, std::int32_t value) {
  AreaFile jlr;
  ioError_ = jlr.Open(PathOf(".jlr"), OpenMode::kReadWriteDenyNone, true, Creation::kOpenOrCreate);
  if (ioError_ != 0) return;
  std::string record(kLastReadSize, '\0');
  const std::int64_t size = jlr.Size();
  const auto read = static_cast<std::uint32_t>(value);
  std::int64_t at = 0;
  LastReadRecord r{kNoCrc, user, read, read};
  for (; at + static_cast<std::int64_t>(kLastReadSize) <= size; at += kLastReadSize) {
    ioError_ = jlr.ReadAt(at, record.data(), record.size());
    if (ioError_ != 0) return;
    LastReadRecord found = DecodeLastRead(record);
    if (found.userId != user) continue;
    r = found;
    r.lastRead = read;
    r.highRead = std::max(found.highRead, read);
    break;
  }
  Bytes b = Encode(r);
  ioError_ = jlr.WriteAt(at, b.data(), b.size());
  if (ioError_ == 0) ioError_ = jlr.Close();
}

}  // namespace talverin::msgbase
