// JamArea: construction, opening and creating a base, the write lock, the
// new message and its save.
#include "msgbase/jam_area.hpp"

#include <algorithm>

#include "common/clock.hpp"
#include "common/fs.hpp"
#include "msgbase/address_text.hpp"
#include "msgbase/area_id.hpp"
#include "msgbase/date_texts.hpp"
#include "msgbase/name_crc.hpp"

namespace talverin::msgbase {

using namespace jam;

namespace {

constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;
constexpr std::size_t kCopyBlock = 4001;
constexpr std::int64_t kMax32 = 0xFFFFFFFF;

std::uint16_t SizeError(std::int64_t size) { return static_cast<std::uint16_t>(-size); }

std::uint32_t MailKindBit(MailKind kind) {
  switch (kind) {
    case MailKind::kNormal: return kTypeLocal;
    case MailKind::kEcho: return kTypeEcho;
    case MailKind::kNet: return kTypeNet;
  }
  return 0;
}

bool AnyPart(const NodeAddress& a) { return a.zone != 0 || a.net != 0 || a.node != 0 || a.point != 0; }

// A subfield that would take the header's subfields to 4000 bytes or more
// is left out.
void AddSubfield(std::vector<Subfield>& subfields, std::uint16_t id, std::string_view data) {
  if (SubfieldBytes(subfields) + kSubfieldHead + data.size() >= kSubfieldRoom) return;
  subfields.push_back({id, 0, std::string(data)});
}

std::uint16_t WriteBytes(AreaFile& f, std::int64_t at, const Bytes& b) {
  return f.WriteAt(at, b.data(), b.size());
}

}  // namespace

JamArea::JamArea() {
  buffer_.reserve(kTextBuffer);
  StartMessage();
}

JamArea::~JamArea() {
  DiscardSpill();
  if (lockDepth_ > 0) ReleaseLock();
}

void JamArea::SetPath(std::string_view path) { basePath_ = JamBasePath(path); }

std::string JamArea::PathOf(const char* extension) const {
  return ResolveCase(basePath_ + extension);
}

std::uint16_t JamArea::ReadBaseHeader() {
  std::string bytes(kBaseHeaderSize, '\0');
  std::uint16_t code = jhr_.ReadAt(0, bytes.data(), bytes.size(), true);
  if (code != 0) return code;
  BaseHeader h;
  if (!Decode(bytes, h)) return kNotJamBase;
  base_ = h;
  baseBytes_ = std::move(bytes);
  return 0;
}

// Only the fields are rewritten: whatever another program keeps in the
// reserved part stays as it was read.
std::uint16_t JamArea::WriteBaseHeader(const BaseHeader& h) {
  std::string bytes = baseBytes_;
  Bytes fields = Encode(h);
  std::copy(fields.begin(), fields.begin() + 24, bytes.begin());
  return jhr_.WriteAt(0, bytes.data(), bytes.size());
}

std::uint16_t JamArea::Open() {
  Close();
  std::uint16_t code = jhr_.Open(PathOf(".jhr"), OpenMode::kReadWriteDenyNone);
  if (code == 0) code = jdt_.Open(PathOf(".jdt"), OpenMode::kReadWriteDenyNone);
  if (code == 0) code = jdx_.Open(PathOf(".jdx"), OpenMode::kReadWriteDenyNone);
  if (code == 0) code = ReadBaseHeader();
  if (code == 0) {
    std::int64_t size = jdx_.Size();
    if (size < 0) code = SizeError(size);
    else if (size % kIndexRecordSize != 0) code = kBadIndexSize;
  }
  if (code != 0) Close();
  return code;
}

std::uint16_t JamArea::Close() {
  if (lockDepth_ > 0) ReleaseLock();
  indexCache_.clear();
  std::uint16_t code = jhr_.Close();
  std::uint16_t c = jdt_.Close();
  if (code == 0) code = c;
  c = jdx_.Close();
  return code != 0 ? code : c;
}

// The header file comes last, so a base exists only once it is whole; a
// file that is already there is never emptied, and a failed creation
// removes what it made.
std::uint16_t JamArea::Create(std::uint16_t, std::uint16_t) {
  std::vector<std::string> made;
  auto make = [&](const char* extension, const Bytes& contents) -> std::uint16_t {
    AreaFile f;
    const std::string path = basePath_ + extension;
    std::uint16_t code = f.Open(path, OpenMode::kReadWriteDenyNone, true, Creation::kNew);
    if (code != 0) return code;
    made.push_back(path);
    if (!contents.empty()) code = WriteBytes(f, 0, contents);
    if (code == 0) code = f.Sync();
    std::uint16_t closed = f.Close();
    return code != 0 ? code : closed;
  };
  BaseHeader h;
  h.dateCreated = SecondsSince1970(TheClock().Now());
  std::uint16_t code = make(".jdt", {});
  if (code == 0) code = make(".jdx", {});
  if (code == 0) code = make(".jlr", {});
  if (code == 0) code = make(".jhr", Encode(h));
  if (code != 0) {
    for (const auto& path : made) Fs().Remove(path);
  }
  return code;
}

bool JamArea::Exists() { return PathExists(basePath_ + ".jhr"); }

bool JamArea::Lock() {
  if (lockDepth_ > 0) {
    ++lockDepth_;
    return true;
  }
  if (!jhr_.is_open() || jhr_.Lock(0, 1) != 0) return false;
  if (ReadBaseHeader() != 0) {
    jhr_.Unlock(0, 1);
    return false;
  }
  indexCache_.clear();
  lockDepth_ = 1;
  return true;
}

void JamArea::ReleaseLock() {
  jhr_.Unlock(0, 1);
  lockDepth_ = 0;
}

bool JamArea::Unlock() {
  if (lockDepth_ == 0) return false;
  if (--lockDepth_ > 0) return true;
  std::uint16_t code = WriteBaseHeader(base_);
  if (code == 0) code = jhr_.Sync();
  std::uint16_t unlocked = jhr_.Unlock(0, 1);
  return code == 0 && unlocked == 0;
}

void JamArea::StartMessage() {
  DiscardSpill();
  buffer_.clear();
  textLength_ = 0;
  ioError_ = 0;
  lastLineWrapped_ = false;
  header_ = MessageHeader{};
  fromName_.clear();
  toName_.clear();
  subject_.clear();
  dest_ = orig_ = NodeAddress{};
  const PackedDateTime now = PackedNow();
  dateText_ = DateText(now);
  timeText_ = TimeText(now).substr(0, 5);
  controlLines_.clear();
  textPos_ = 0;
  windowAt_ = -1;
}

void JamArea::SetDestAddr(const NodeAddress& address) { dest_ = address; }
void JamArea::SetOrigAddr(const NodeAddress& address) { orig_ = address; }
void JamArea::SetFromName(std::string_view name) { fromName_ = name.substr(0, kNameRoom); }
void JamArea::SetToName(std::string_view name) { toName_ = name.substr(0, kNameRoom); }
void JamArea::SetSubject(std::string_view subject) { subject_ = subject.substr(0, kSubjectRoom); }
void JamArea::SetCostValue(std::uint16_t cost) { header_.cost = cost; }
void JamArea::SetReplyTo(std::int32_t number) { header_.replyTo = static_cast<std::uint32_t>(number); }
void JamArea::SetFirstReply(std::int32_t number) {
  header_.firstReply = static_cast<std::uint32_t>(number);
}
void JamArea::SetSiblingReply(std::int32_t number) {
  header_.nextReply = static_cast<std::uint32_t>(number);
}
void JamArea::SetDateText(std::string_view date) { dateText_ = date.substr(0, 8); }
void JamArea::SetTimeText(std::string_view time) { timeText_ = time.substr(0, 5); }

void JamArea::SetAttribute(std::uint32_t bit, bool on) {
  header_.attribute = on ? header_.attribute | bit : header_.attribute & ~bit;
}

void JamArea::SetLocalFlag(bool on) { SetAttribute(kLocal, on); }
void JamArea::SetReceivedFlag(bool on) { SetAttribute(kRead, on); }
void JamArea::SetPrivateFlag(bool on) { SetAttribute(kPrivate, on); }
void JamArea::SetCrashFlag(bool on) { SetAttribute(kCrash, on); }
void JamArea::SetKillSentFlag(bool on) { SetAttribute(kKillSent, on); }
void JamArea::SetSentFlag(bool on) { SetAttribute(kSent, on); }
void JamArea::SetAttachFlag(bool on) { SetAttribute(kFileAttach, on); }
void JamArea::SetReceiptReqFlag(bool on) { SetAttribute(kReceiptRequest, on); }
void JamArea::SetConfirmReqFlag(bool on) { SetAttribute(kConfirmRequest, on); }
void JamArea::SetIsReceiptFlag(bool) {}
void JamArea::SetFileReqFlag(bool on) { SetAttribute(kFileRequest, on); }
void JamArea::SetMailKind(MailKind kind) { kind_ = kind; }

void JamArea::PutKludge(std::string_view text) {
  if (!text.empty() && text.front() == 1) text.remove_prefix(1);
  auto after = [&](std::string_view tag) -> std::string_view {
    std::string_view rest = text.substr(tag.size());
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    return rest;
  };
  if (text.starts_with("INTL") || text.starts_with("TOPT") || text.starts_with("FMPT")) return;
  if (text.starts_with("PID:")) return AddSubfield(header_.subfields, kPid, after("PID:"));
  if (text.starts_with("PATH:")) return AddSubfield(header_.subfields, kPath, after("PATH:"));
  if (text.starts_with("MSGID:")) {
    header_.msgIdCrc = NameCrc(after("MSGID:"));
    return AddSubfield(header_.subfields, kMsgId, after("MSGID:"));
  }
  if (text.starts_with("REPLY:")) {
    header_.replyCrc = NameCrc(after("REPLY:"));
    return AddSubfield(header_.subfields, kReplyId, after("REPLY:"));
  }
  AddSubfield(header_.subfields, kKludge, text);
}

// The text tells SaveMessage whether it ends in the middle of a line: a
// carriage return ends a line, a line feed changes nothing.
void JamArea::PutChar(char c) {
  if (c == kCarriageReturn) {
    lastLineWrapped_ = false;
  } else if (c != kLineFeed) {
    lastLineWrapped_ = true;
  }
  if (buffer_.size() >= kTextBuffer) SpillBuffer();
  buffer_ += c;
  ++textLength_;
}

// The spill file is made under a unique name in the current directory and
// kept open until the save; a failure is kept and ends the save.
void JamArea::SpillBuffer() {
  if (ioError_ == 0 && !spill_.is_open()) {
    std::string name = "tlvXXXXXX";
    ioError_ = spill_.CreateUnique(name);
  }
  if (ioError_ == 0) {
    ioError_ = spill_.WriteAt(spilled_, buffer_.data(), buffer_.size());
    if (ioError_ == 0) spilled_ += static_cast<std::int64_t>(buffer_.size());
  }
  buffer_.clear();
}

void JamArea::DiscardSpill() {
  spilled_ = 0;
  if (!spill_.is_open()) return;
  const std::string name = spill_.path();
  spill_.Close();
  Fs().Remove(name);
}

std::uint16_t JamArea::AppendText(std::int64_t at) {
  if (spilled_ == 0) return jdt_.WriteAt(at, buffer_.data(), buffer_.size());
  std::uint16_t code = spill_.WriteAt(spilled_, buffer_.data(), buffer_.size());
  if (code != 0) return code;
  spilled_ += static_cast<std::int64_t>(buffer_.size());
  buffer_.clear();
  std::string block(kCopyBlock, '\0');
  for (std::int64_t done = 0; done < spilled_;) {
    auto n = static_cast<std::size_t>(std::min<std::int64_t>(kCopyBlock, spilled_ - done));
    code = spill_.ReadAt(done, block.data(), n);
    if (code == 0) code = jdt_.WriteAt(at + done, block.data(), n);
    if (code != 0) return code;
    done += static_cast<std::int64_t>(n);
  }
  return 0;
}

// Text, index record, header, in this order, each at the end of its file
// as it was when the lock was taken. Text and index are forced to disk
// before the header that points to them is written.
std::uint16_t JamArea::AppendMessage() {
  jdtSize_ = jdt_.Size();
  jdxSize_ = jdx_.Size();
  jhrSize_ = jhr_.Size();
  for (std::int64_t size : {jdtSize_, jdxSize_, jhrSize_}) {
    if (size < 0) return SizeError(size);
  }
  if (jdxSize_ % kIndexRecordSize != 0) return kBadIndexSize;
  const std::int64_t number = jdxSize_ / kIndexRecordSize + base_.baseMessageNumber;
  if (number > kMax32 || jhrSize_ > kMax32 ||
      jdtSize_ + static_cast<std::int64_t>(textLength_) > kMax32) {
    return kBaseFull;
  }

  MessageHeader h = header_;
  h.textOffset = static_cast<std::uint32_t>(jdtSize_);
  h.messageNumber = static_cast<std::uint32_t>(number);
  h.textLength = static_cast<std::uint32_t>(textLength_);
  std::vector<Subfield>& fields = h.subfields;
  if (!toName_.empty()) AddSubfield(fields, kReceiverName, toName_);
  if (!fromName_.empty()) AddSubfield(fields, kSenderName, fromName_);
  if (!subject_.empty()) {
    AddSubfield(fields, HasAttribute(kFileRequest) ? kFileRequestSubject : kSubject, subject_);
  }
  if (AnyPart(dest_)) AddSubfield(fields, kDestAddress, FormatAddress(dest_));
  if (AnyPart(orig_)) AddSubfield(fields, kOrigAddress, FormatAddress(orig_));

  std::uint16_t code = AppendText(jdtSize_);
  if (code == 0) {
    const IndexRecord index{NameCrc(toName_), static_cast<std::uint32_t>(jhrSize_)};
    code = WriteBytes(jdx_, jdxSize_, Encode(index));
  }
  if (code == 0) code = jdt_.Sync();
  if (code == 0) code = jdx_.Sync();
  if (code == 0) code = WriteBytes(jhr_, jhrSize_, Encode(h));
  if (code == 0) header_.messageNumber = h.messageNumber;
  return code;
}

// The base header goes back first: only once the disk holds it as it was
// are the three files cut back. A header that cannot be put back (the disk
// refuses every write) stays with the message it counts, whole, rather
// than counting a message that was cut away.
void JamArea::RollBack(const std::string& before) {
  std::string onDisk(kBaseHeaderSize, '\0');
  auto restored = [&] {
    return jhr_.ReadAt(0, onDisk.data(), onDisk.size()) == 0 && onDisk == before;
  };
  if (!restored()) {
    jhr_.WriteAt(0, before.data(), before.size());
    if (!restored()) return;
  }
  jdx_.Truncate(jdxSize_);
  jhr_.Truncate(jhrSize_);
  jdt_.Truncate(jdtSize_);
  jdx_.Sync();
  jhr_.Sync();
  jdt_.Sync();
}

std::uint16_t JamArea::SaveMessage() {
  if (lastLineWrapped_) {
    PutChar(kCarriageReturn);
    PutChar(kLineFeed);
  }
  // A spill that failed would store a cut text.
  if (ioError_ != 0) {
    DiscardSpill();
    return ioError_;
  }
  header_.revision = 1;
  header_.attribute |= MailKindBit(kind_);
  header_.dateProcessed = SecondsSince1970(TheClock().Now());
  header_.dateWritten = SecondsSince1970(TimeOfTexts(dateText_, timeText_));
  if (!Lock()) {
    DiscardSpill();
    return kLockFailed;
  }
  const BaseHeader before = base_;
  const std::string beforeBytes = baseBytes_;
  std::uint16_t code = AppendMessage();
  if (code == 0) {
    ++base_.activeMessages;
    ++base_.modCounter;
    // The outermost lock: the counters are written and forced to disk
    // here, where a failure can still be undone.
    if (lockDepth_ == 1) code = WriteBaseHeader(base_);
    if (code == 0 && lockDepth_ == 1) code = jhr_.Sync();
  }
  DiscardSpill();
  indexCache_.clear();
  if (code != 0) {
    RollBack(beforeBytes);
    base_ = before;
    header_.messageNumber = 0;
    if (lockDepth_ == 1) {
      ReleaseLock();
    } else {
      --lockDepth_;
    }
    return code;
  }
  if (lockDepth_ == 1) {
    ReleaseLock();
  } else {
    --lockDepth_;
  }
  return 0;
}

std::int32_t JamArea::GetNumber() { return static_cast<std::int32_t>(header_.messageNumber); }

std::int32_t JamArea::HighestNumber() {
  std::int64_t size = jdx_.Size();
  if (size < 0) size = 0;
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(size / kIndexRecordSize + base_.baseMessageNumber - 1));
}

bool JamArea::IsEchoPending() { return true; }
std::uint16_t JamArea::GetBoard() { return 0; }

}  // namespace talverin::msgbase
