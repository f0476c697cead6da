// JamArea: the reading side (headers through the index, text with the
// control subfields in front, moving through the base, header rewrites,
// last-read records).
#include <algorithm>
#include <cstdio>

#include "common/fs.hpp"
#include "common/text.hpp"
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

// The carriage return is what MsgArea::ReadLine ends a line at, so each control line comes back as
// a line of its own when it stands in front of the body.
std::string ControlLine(std::string_view tag, std::string_view data) {
  return std::string(1, kKludgeMark) + std::string(tag) + std::string(data) + kCarriageReturn;
}

}  // namespace

// Index records are read in blocks of 500 and kept until the base changes.
bool JamArea::ReadIndex(std::uint32_t number, IndexRecord& out) {
  // A number below the base has to be refused here, because the unsigned subtraction on the next
  // line would wrap it to a huge record number.
  if (!jdx_.is_open() || number < base_.baseMessageNumber) return false;
  const std::uint32_t record = number - base_.baseMessageNumber;
  // An empty cache has size 0 and so misses for any record. The first test guards the subtraction
  // in the second from wrapping.
  if (record < cacheFirst_ || record - cacheFirst_ >= indexCache_.size()) {
    // Cleared before anything can fail, so that a failed read leaves an empty cache and not old
    // records filed under a new cacheFirst_.
    indexCache_.clear();
    const std::int64_t size = jdx_.Size();
    // The division drops an incomplete record at the end of the file, and a negative size counts
    // as an empty index.
    const std::int64_t count = size < 0 ? 0 : size / static_cast<std::int64_t>(kIndexRecordSize);
    if (record >= count) return false;
    // Rounds down to the start of a block. With 1300 records on file, record 1234 gives
    // cacheFirst_ 1000 and n = min(500, 300) = 300.
    cacheFirst_ = record - record % kIndexBlock;
    const auto n = static_cast<std::size_t>(
        std::min<std::int64_t>(kIndexBlock, count - static_cast<std::int64_t>(cacheFirst_)));
    std::string bytes(n * kIndexRecordSize, '\0');
    if (jdx_.ReadAt(static_cast<std::int64_t>(cacheFirst_) * kIndexRecordSize, bytes.data(),
                    bytes.size()) != 0) {
      return false;
    }
    for (std::size_t i = 0; i < n; ++i) indexCache_.push_back(DecodeIndex(bytes, i * kIndexRecordSize));
  }
  out = indexCache_[record - cacheFirst_];
  return true;
}

// Loads message position_ into current_ and the draft. Everything is reset first, and headerAt_
// stays -1 until all parts have been read and checked, so after a failure the methods that test
// headerAt_ see no current message and ioError_ holds the reason.
void JamArea::ReadHeader() {
  ClearDraft();
  current_ = MessageHeader{};
  headerAt_ = -1;
  number_ = 0;

  IndexRecord index;
  // A header offset with all bits set marks an index slot that has no message.
  if (!ReadIndex(position_, index) || index.headerOffset == kNoCrc) {
    ioError_ = kBadHeader;
    return;
  }
  std::string fixed(kFixedHeaderSize, '\0');
  MessageHeader h;
  ioError_ = jhr_.ReadAt(index.headerOffset, fixed.data(), fixed.size());
  if (ioError_ != 0) return;
  // The sums are made in 64 bits, since two 32-bit values from the file could wrap. They are
  // checked against the file sizes before the lengths are used to size the two strings below.
  const std::int64_t headerEnd = std::int64_t{index.headerOffset} + kFixedHeaderSize;
  const std::int64_t jdtSize = jdt_.Size();
  if (!DecodeFixed(fixed, h) || headerEnd + h.subfieldLength > jhr_.Size() ||
      std::int64_t{h.textOffset} + h.textLength > jdtSize) {
    ioError_ = kBadHeader;
    return;
  }
  std::string area(h.subfieldLength, '\0');
  std::string text(h.textLength, '\0');
  ioError_ = jhr_.ReadAt(headerEnd, area.data(), area.size());
  if (ioError_ == 0) ioError_ = jdt_.ReadAt(h.textOffset, text.data(), text.size());
  if (ioError_ != 0) return;
  if (!DecodeSubfields(area, h.subfields)) {
    ioError_ = kBadHeader;
    return;
  }
  current_ = std::move(h);
  headerAt_ = index.headerOffset;
  number_ = current_.messageNumber;

  // Control lines gather in subfield order. A repeated name, address or subject replaces the
  // earlier one, while a repeated control subfield adds another line.
  std::string controlLines;
  for (const Subfield& s : current_.subfields) {
    switch (s.id) {
      case kOrigAddress: msg_.orig = ReadAddressText(s.data, {}).address; break;
      case kDestAddress: msg_.dest = ReadAddressText(s.data, {}).address; break;
      case kSenderName: msg_.fromName = s.data; break;
      case kReceiverName: msg_.toName = s.data; break;
      case kSubject:
      case kFileRequestSubject: msg_.subject = s.data; break;
      case kMsgId: controlLines += ControlLine("MSGID: ", s.data); break;
      case kReplyId: controlLines += ControlLine("REPLY: ", s.data); break;
      case kPid: controlLines += ControlLine("PID: ", s.data); break;
      case kPath: controlLines += ControlLine("PATH: ", s.data); break;
      case kKludge: controlLines += ControlLine("", s.data); break;
      default: break;
    }
  }
  // The attributes, links and cost are the values WriteCurrentHeader takes back from the draft.
  // Names, subject and text changed in the draft do not reach the file that way.
  msg_.attributes = current_.attribute;
  msg_.replyTo = static_cast<std::int32_t>(current_.replyTo);
  msg_.firstReply = static_cast<std::int32_t>(current_.firstReply);
  msg_.siblingReply = static_cast<std::int32_t>(current_.nextReply);
  msg_.cost = static_cast<std::uint16_t>(current_.cost);
  const LocalTime written = TimeOfSeconds(current_.dateWritten);
  char date[16], time[16];
  // Month 3, day 2, year 2024 becomes "03-02-24". The texts are assigned directly, so the dateSet
  // and timeSet marks stay as ClearDraft left them.
  std::snprintf(date, sizeof date, "%02d-%02d-%02d", written.month, written.day, written.year % 100);
  std::snprintf(time, sizeof time, "%02d:%02d", written.hour, written.minute);
  msg_.dateText = date;
  msg_.timeText = time;
  LoadText(controlLines + text);
}

// A message that could not be loaded counts as deleted too, which lets MessageExists rely on this
// one test.
bool JamArea::MessageDeleted() { return headerAt_ < 0 || HasAttribute(kDeleted); }

std::int32_t JamArea::GetPosition() { return static_cast<std::int32_t>(position_); }
// Moves the number only; the draft and current_ keep the old message until ReadHeader runs.
void JamArea::SetPosition(std::int32_t position) {
  position_ = static_cast<std::uint32_t>(position);
}

// A message exists while its index record points to a readable header that
// is not marked deleted; it is then the current message.
bool JamArea::MessageExists(std::uint32_t number) {
  // The position moves even when the answer is false, so an unsuccessful walk leaves it at the
  // last number tried.
  position_ = number;
  ReadHeader();
  return !MessageDeleted();
}

// Walks from `from` in the direction of `step` until a message can be loaded. The start is pulled
// into the range on the near side only: going up with base 100, 1 becomes 100, but a start beyond
// the last number finds nothing at once.
void JamArea::SeekExisting(std::int64_t from, int step) {
  const std::int64_t first = base_.baseMessageNumber;
  // Not HighestNumber: with base number 0 and an empty index its 32 bits
  // wrap to 2^32 - 1, and the walk would take hours.
  const std::int64_t last = LastIndexedNumber();
  seekOk_ = false;
  std::int64_t n = step > 0 ? std::max(from, first) : std::min(from, last);
  // The counter is signed and 64 bits wide, so a walk down from 0 reaches -1 and ends instead of
  // wrapping to the highest number.
  for (; n >= first && n <= last; n += step) {
    if (MessageExists(static_cast<std::uint32_t>(n))) {
      seekOk_ = true;
      return;
    }
  }
}

void JamArea::SeekFrom(std::int32_t number) {
  // Going through the unsigned type restores numbers above 2^31 - 1, which arrive here as negative
  // values.
  SeekExisting(static_cast<std::uint32_t>(number), 1);
}
void JamArea::SeekNext() { SeekExisting(std::int64_t{position_} + 1, 1); }
void JamArea::SeekPrevious() { SeekExisting(std::int64_t{position_} - 1, -1); }
bool JamArea::SeekOk() { return seekOk_; }

// Different names can share a checksum, so the names themselves are compared. An empty alias must
// not take part, or it would match messages without a receiver name.
bool JamArea::FindToMatches() {
  if (HasAttribute(kRead)) return false;
  return SameIgnoringAsciiCase(msg_.toName, findName_) ||
         (!findAlias_.empty() && SameIgnoringAsciiCase(msg_.toName, findAlias_));
}

// The index holds the checksum of every receiver name: only messages whose
// checksum matches are read.
void JamArea::FindFrom(std::int64_t number) {
  findOk_ = false;
  const std::uint32_t nameCrc = NameCrc(findName_);
  const std::uint32_t aliasCrc = NameCrc(findAlias_);
  const std::int64_t last = LastIndexedNumber();
  for (std::int64_t n = std::max<std::int64_t>(number, base_.baseMessageNumber); n <= last; ++n) {
    IndexRecord index;
    // An unreadable index record ends the search, with findOk_ still false.
    if (!ReadIndex(static_cast<std::uint32_t>(n), index)) return;
    if (index.receiverCrc != nameCrc && (findAlias_.empty() || index.receiverCrc != aliasCrc)) {
      continue;
    }
    // The order matters: MessageExists fills msg_, which FindToMatches then examines.
    if (MessageExists(static_cast<std::uint32_t>(n)) && FindToMatches()) {
      findOk_ = true;
      return;
    }
  }
}

// Name and alias are kept for FindToNext, which goes on behind position_; a seek or SetPosition
// between the calls therefore changes where the search resumes.
void JamArea::FindToFirst(std::string_view name, std::string_view alias) {
  findName_ = name;
  findAlias_ = alias;
  FindFrom(base_.baseMessageNumber);
}
void JamArea::FindToNext() { FindFrom(std::int64_t{position_} + 1); }
bool JamArea::FindToOk() { return findOk_; }

// Flags and links live in the fixed part: only those 76 bytes are written
// back, with the counters raised (and the active count lowered for a
// deletion) under the lock.
std::uint16_t JamArea::WriteCurrentHeader(bool deleting) {
  if (headerAt_ < 0) return kBadHeader;
  if (!Lock()) return kLockFailed;
  current_.attribute = msg_.attributes;
  current_.replyTo = static_cast<std::uint32_t>(msg_.replyTo);
  current_.firstReply = static_cast<std::uint32_t>(msg_.firstReply);
  current_.nextReply = static_cast<std::uint32_t>(msg_.siblingReply);
  current_.cost = msg_.cost;
  // Encode also produces the subfields, but the write stops after the fixed part. The subfield
  // length it computes equals the one on disk, because DecodeSubfields accepts only an area that
  // its subfields fill exactly.
  const Bytes b = Encode(current_);
  std::uint16_t code = jhr_.WriteAt(headerAt_, b.data(), kFixedHeaderSize);
  if (code == 0) {
    ++base_.modCounter;
    // Without the test for 0 the unsigned count would wrap to 4294967295.
    if (deleting && base_.activeMessages > 0) --base_.activeMessages;
  }
  // Unlock runs whether or not the write succeeded, and its failure is reported only if there is
  // no earlier error to keep.
  if (!Unlock() && code == 0) code = kLockFailed;
  return code;
}

void JamArea::RewriteHeader() { ioError_ = WriteCurrentHeader(false); }

// A message already marked is left alone, so that the active count is not lowered twice for it.
// The index record and the text stay in place.
void JamArea::DeleteMessage() {
  if (headerAt_ < 0 || HasAttribute(kDeleted)) return;
  msg_.attributes |= kDeleted;
  ioError_ = WriteCurrentHeader(true);
}

std::int32_t JamArea::MessageCount() {
  // While the lock is held, base_ is used as it stands, with the counter changes made under that
  // lock; otherwise it is read again to pick up changes made by others.
  if (!lock_.held() && jhr_.is_open()) ioError_ = ReadBaseHeader();
  return static_cast<std::int32_t>(base_.activeMessages);
}

// Returns 0 for a missing file and for a user without a record alike; ioError_ tells the two
// apart.
std::int32_t JamArea::ReadLastRead(std::uint16_t user) {
  AreaFile jlr;
  ioError_ = jlr.Open(PathOf(".jlr"), OpenMode::kReadDenyNone);
  if (ioError_ != 0) return 0;
  std::string record(kLastReadSize, '\0');
  const std::int64_t size = jlr.Size();
  for (std::int64_t at = 0; at + std::int64_t{kLastReadSize} <= size; at += kLastReadSize) {
    ioError_ = jlr.ReadAt(at, record.data(), record.size());
    if (ioError_ != 0) return 0;
    LastReadRecord r = DecodeLastRead(record);
    if (r.userId == user) return static_cast<std::int32_t>(r.lastRead);
  }
  return 0;
}

// The user's record is rewritten where it stands, or added behind the
// last whole record.
void JamArea::WriteLastRead(std::uint16_t user, std::int32_t value) {
  AreaFile jlr;
  ioError_ = jlr.Open(PathOf(".jlr"), OpenMode::kReadWriteDenyNone, true, Creation::kOpenOrCreate);
  if (ioError_ != 0) return;
  std::string record(kLastReadSize, '\0');
  const std::int64_t size = jlr.Size();
  const auto read = static_cast<std::uint32_t>(value);
  // Used as it is for a user without a record: only the number is known, so the name checksum
  // stays unset, and both marks start at the given value.
  LastReadRecord r{kNoCrc, user, read, read};
  // Declared outside the loop because it is also the write offset. In a file of 40 bytes with no
  // match it stops at 32, over the incomplete tail.
  std::int64_t at = 0;
  for (; at + std::int64_t{kLastReadSize} <= size; at += kLastReadSize) {
    ioError_ = jlr.ReadAt(at, record.data(), record.size());
    if (ioError_ != 0) return;
    LastReadRecord found = DecodeLastRead(record);
    if (found.userId != user) continue;
    r = found;
    r.lastRead = read;
    // The highest mark does not go back: with 120 stored and 80 given, lastRead becomes 80 and
    // highRead stays 120.
    r.highRead = std::max(found.highRead, read);
    break;
  }
  const Bytes b = Encode(r);
  ioError_ = jlr.WriteAt(at, b.data(), b.size());
  // The close code is taken only after a good write, so it cannot hide a write error.
  if (ioError_ == 0) ioError_ = jlr.Close();
}

}  // namespace talverin::msgbase
