// SquishArea: the reading side (the message at an index position, its
// text, moving by index position, searching by receiver, last-read
// pointers).
#include <algorithm>

#include "common/bytes.hpp"
#include "common/fs.hpp"
#include "common/text.hpp"
#include "msgbase/date_texts.hpp"
#include "msgbase/file_access.hpp"
#include "msgbase/squish_area.hpp"

namespace talverin::msgbase {

namespace {

// "\x01A\x01B\0" as "\x01A\r\x01B\r": each kludge of the control
// information as a control line, up to its NUL.
std::string ControlLines(std::string_view control) {
  if (std::size_t nul = control.find('\0'); nul != std::string_view::npos) control = control.substr(0, nul);
  std::string lines;
  std::size_t at = 0;
  while ((at = control.find('\x01', at)) != std::string_view::npos) {
    std::size_t end = control.find('\x01', at + 1);
    if (end == std::string_view::npos) end = control.size();
    if (end > at + 1) lines.append(control.substr(at, end - at)).push_back('\r');
    at = end;
  }
  return lines;
}

}  // namespace

using namespace squish;

namespace {

std::string Lowered(std::string_view s) {
  std::string r(s.substr(0, kNameLimit));
  for (char& c : r) c = AsciiLower(c);
  return r;
}

}  // namespace

void SquishArea::ReadHeader() {
  lastError_ = 0;
  ClearDraft();
  read_ = MessageHeader{};
  if (position_ == 0 || position_ > index_.size()) {
    lastError_ = kNoSuchMessage;
    return;
  }
  std::uint32_t offset = index_[position_ - 1].frame;
  FrameHeader frame;
  lastError_ = ReadFrame(offset, kMessageFrame, frame);
  if (lastError_ != 0) return;
  if (frame.messageLength < kMessageHeaderSize + std::uint64_t{frame.controlLength}) {
    lastError_ = kDamagedBase;
    return;
  }
  std::string raw(frame.messageLength, '\0');
  lastError_ = data_.ReadAt(std::int64_t{offset} + frameHeaderLength_, raw.data(), raw.size());
  if (lastError_ != 0) return;
  read_ = DecodeMessageHeader(raw);
  msg_.attributes = read_.attributes;
  msg_.fromName = read_.from;
  msg_.toName = read_.to;
  msg_.subject = read_.subject;
  msg_.orig = read_.orig;
  msg_.dest = read_.dest;
  msg_.replyTo = static_cast<std::int32_t>(read_.replyTo);
  msg_.firstReply = static_cast<std::int32_t>(read_.replies[0]);
  PackedDateTime written =
      static_cast<PackedDateTime>((std::uint32_t{read_.writtenDate} << 16) | read_.writtenTime);
  msg_.dateText = DateText(written);
  msg_.timeText = TimeText(written).substr(0, 5);
  // The text follows the control information and ends at its first NUL;
  // the control information is read as control lines in front of it.
  std::string text = raw.substr(kMessageHeaderSize + frame.controlLength);
  if (std::size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  LoadText(ControlLines(std::string_view(raw).substr(kMessageHeaderSize, frame.controlLength)) + text);
}

// A deleted message leaves the index: only a position past its end names
// no message.
bool SquishArea::MessageDeleted() { return position_ == 0 || position_ > index_.size(); }

std::int32_t SquishArea::GetPosition() { return static_cast<std::int32_t>(position_); }
void SquishArea::SetPosition(std::int32_t position) {
  position_ = position < 0 ? 0 : static_cast<std::uint32_t>(position);
}

// Unique numbers rise along the index. The number is taken as the unsigned
// 32-bit number GetNumber gives, so numbers from 2^31 on are found too.
void SquishArea::SeekFrom(std::int32_t number) {
  auto wanted = static_cast<std::uint32_t>(number);
  auto it = std::find_if(index_.begin(), index_.end(),
                         [&](const IndexRecord& r) { return r.unique >= wanted; });
  seekOk_ = it != index_.end();
  if (seekOk_) position_ = static_cast<std::uint32_t>(it - index_.begin()) + 1;
}

void SquishArea::SeekNext() {
  seekOk_ = position_ < index_.size();
  if (seekOk_) ++position_;
}

void SquishArea::SeekPrevious() {
  seekOk_ = position_ > 1 && position_ - 1 <= index_.size();
  if (seekOk_) --position_;
}

bool SquishArea::SeekOk() { return seekOk_; }

// The index's receiver hash rules out most messages without reading them;
// a match is confirmed by the name itself and a message not yet received.
void SquishArea::FindToFirst(std::string_view name, std::string_view alias) {
  findName_ = Lowered(name);
  findAlias_ = Lowered(alias);
  position_ = 0;
  FindToNext();
}

void SquishArea::FindToNext() {
  std::uint32_t nameHash = ReceiverHash(findName_);
  std::uint32_t aliasHash = ReceiverHash(findAlias_);
  findOk_ = false;
  while (position_ < index_.size()) {
    ++position_;
    std::uint32_t hash = index_[position_ - 1].hash;
    bool byName = !findName_.empty() && hash == nameHash;
    bool byAlias = !findAlias_.empty() && hash == aliasHash;
    if (!byName && !byAlias) continue;
    ReadHeader();
    if (lastError_ != 0 || HasReceivedFlag()) continue;
    std::string to = Lowered(message().toName);
    if ((byName && to == findName_) || (byAlias && to == findAlias_)) {
      findOk_ = true;
      return;
    }
  }
}

bool SquishArea::FindToOk() { return findOk_; }

// One 32-bit value per user in `.sql`; beyond its end a pointer reads as 0.
std::int32_t SquishArea::ReadLastRead(std::uint16_t user) {
  char b[4] = {0, 0, 0, 0};
  if (ReadFileAt(basePath_ + ".sql", std::int64_t{user} * 4, b, 4) != 0) return 0;
  return get_i32le(std::string_view(b, 4), 0);
}

void SquishArea::WriteLastRead(std::uint16_t user, std::int32_t value) {
  Bytes b;
  put_i32le(b, value);
  // Writing past the end grows the file with zero bytes up to the place,
  // not by whole blocks: its size stays a count of users.
  WriteFileAt(ResolveCase(basePath_ + ".sql"), std::int64_t{user} * 4, b.data(), b.size());
}

}  // namespace talverin::msgbase
