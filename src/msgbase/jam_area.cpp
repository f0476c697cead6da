// JamArea: construction, opening and creating a base, the write lock, the
// new message and its save.
#include "msgbase/jam_area.hpp"

#include <algorithm>

#include "common/clock.hpp"
#include "common/fs.hpp"
#include "msgbase/address_text.hpp"
#include "msgbase/area_id.hpp"
#include "msgbase/date_texts.hpp"
#include "msgbase/guarded_update.hpp"
#include "msgbase/name_crc.hpp"

namespace talverin::msgbase {

using namespace jam;

namespace {

constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;
constexpr std::int64_t kMax32 = 0xFFFFFFFF;
// The fields of the base header; the rest of its 1024 bytes is reserved.
constexpr std::size_t kBaseFields = 24;

// JAM has no bit for a receipt.
constexpr FlagBits kFlags[] = {
    {DraftFlag::kLocal, kLocal},          {DraftFlag::kPrivate, kPrivate},
    {DraftFlag::kReceived, kRead},        {DraftFlag::kSent, kSent},
    {DraftFlag::kKillSent, kKillSent},    {DraftFlag::kCrash, kCrash},
    {DraftFlag::kFileReq, kFileRequest},  {DraftFlag::kAttach, kFileAttach},
    {DraftFlag::kReceiptReq, kReceiptRequest}, {DraftFlag::kConfirmReq, kConfirmRequest},
};

constexpr DraftTraits kTraits{.flags = kFlags,
                              .fromNameLength = 65,
                              .toNameLength = 65,
                              .subjectLength = 100,
                              .spillAt = kTextBlock,
                              .writerKeepsWrapFlag = true};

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

}  // namespace

JamArea::JamArea() : MsgDraft(kTraits) { StartMessage(); }

JamArea::~JamArea() = default;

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
std::string JamArea::BaseHeaderBytes(const BaseHeader& h) const {
  std::string bytes = baseBytes_;
  Bytes fields = Encode(h);
  std::copy(fields.begin(), fields.begin() + kBaseFields, bytes.begin());
  return bytes;
}

std::uint16_t JamArea::Open() {
  Close();
  std::uint16_t code = jhr_.Open(PathOf(".jhr"), OpenMode::kReadWriteDenyNone);
  if (code == 0) code = jdt_.Open(PathOf(".jdt"), OpenMode::kReadWriteDenyNone);
  if (code == 0) code = jdx_.Open(PathOf(".jdx"), OpenMode::kReadWriteDenyNone);
  if (code == 0) code = ReadBaseHeader();
  if (code == 0) {
    std::int64_t size = jdx_.Size();
    if (size < 0) {
      code = SizeError(size);
    } else if (size % kIndexRecordSize != 0) {
      code = kBadIndexSize;
    }
  }
  if (code != 0) Close();
  return code;
}

std::uint16_t JamArea::Close() {
  // Closing the header file drops its lock with it.
  lock_.Abandon();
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
    if (!contents.empty()) code = f.WriteAt(0, contents.data(), contents.size());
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
  if (lock_.held()) return lock_.Acquire(jhr_) == 0;
  if (!jhr_.is_open() || lock_.Acquire(jhr_) != 0) return false;
  if (ReadBaseHeader() != 0) {
    lock_.Release();
    return false;
  }
  indexCache_.clear();
  return true;
}

bool JamArea::Unlock() {
  if (!lock_.held()) return false;
  std::uint16_t code = 0;
  if (lock_.depth() == 1) {
    const std::string bytes = BaseHeaderBytes(base_);
    code = jhr_.WriteAt(0, bytes.data(), bytes.size());
    if (code == 0) code = jhr_.Sync();
  }
  std::uint16_t released = lock_.Release();
  return code == 0 && released == 0;
}

void JamArea::BeginMessage() {
  spill_.Discard();
  ioError_ = 0;
  kludges_.clear();
  msgIdCrc_ = replyCrc_ = kNoCrc;
  const PackedDateTime now = PackedNow();
  msg_.dateText = DateText(now);
  msg_.timeText = TimeText(now).substr(0, 5);
}

void JamArea::PutKludge(std::string_view text) {
  if (!text.empty() && text.front() == 1) text.remove_prefix(1);
  auto after = [&](std::string_view tag) -> std::string_view {
    std::string_view rest = text.substr(tag.size());
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    return rest;
  };
  if (text.starts_with("INTL") || text.starts_with("TOPT") || text.starts_with("FMPT")) return;
  if (text.starts_with("PID:")) return AddSubfield(kludges_, kPid, after("PID:"));
  if (text.starts_with("PATH:")) return AddSubfield(kludges_, kPath, after("PATH:"));
  if (text.starts_with("MSGID:")) {
    msgIdCrc_ = NameCrc(after("MSGID:"));
    return AddSubfield(kludges_, kMsgId, after("MSGID:"));
  }
  if (text.starts_with("REPLY:")) {
    replyCrc_ = NameCrc(after("REPLY:"));
    return AddSubfield(kludges_, kReplyId, after("REPLY:"));
  }
  AddSubfield(kludges_, kKludge, text);
}

// A failed spill ends the save, which would otherwise store a text with a
// piece missing.
void JamArea::SpillText(std::string_view block) {
  spill_.Append(block);
  if (ioError_ == 0) ioError_ = spill_.error();
}

MessageHeader JamArea::HeaderOfDraft() const {
  MessageHeader h;
  h.msgIdCrc = msgIdCrc_;
  h.replyCrc = replyCrc_;
  h.replyTo = static_cast<std::uint32_t>(msg_.replyTo);
  h.firstReply = static_cast<std::uint32_t>(msg_.firstReply);
  h.nextReply = static_cast<std::uint32_t>(msg_.siblingReply);
  h.dateWritten = SecondsSince1970(TimeOfTexts(msg_.dateText, msg_.timeText));
  h.dateProcessed = SecondsSince1970(TheClock().Now());
  h.attribute = msg_.attributes | MailKindBit(mailKind());
  h.cost = msg_.cost;
  h.subfields = kludges_;
  if (!msg_.toName.empty()) AddSubfield(h.subfields, kReceiverName, msg_.toName);
  if (!msg_.fromName.empty()) AddSubfield(h.subfields, kSenderName, msg_.fromName);
  if (!msg_.subject.empty()) {
    AddSubfield(h.subfields, HasAttribute(kFileRequest) ? kFileRequestSubject : kSubject,
                msg_.subject);
  }
  if (AnyPart(msg_.dest)) AddSubfield(h.subfields, kDestAddress, FormatAddress(msg_.dest));
  if (AnyPart(msg_.orig)) AddSubfield(h.subfields, kOrigAddress, FormatAddress(msg_.orig));
  return h;
}

// Text, index record, header and counters, in this order, each text and
// record at the end of its file as it was when the lock was taken. Text
// and index are on disk before the header that points to them; any error
// undoes the whole update.
std::uint16_t JamArea::AppendMessage(MessageHeader& h) {
  const std::int64_t jdtSize = jdt_.Size();
  const std::int64_t jdxSize = jdx_.Size();
  const std::int64_t jhrSize = jhr_.Size();
  for (std::int64_t size : {jdtSize, jdxSize, jhrSize}) {
    if (size < 0) return SizeError(size);
  }
  if (jdxSize % kIndexRecordSize != 0) return kBadIndexSize;
  const std::int64_t number = jdxSize / kIndexRecordSize + base_.baseMessageNumber;
  if (number > kMax32 || jhrSize > kMax32 || jdtSize + TextLength() > kMax32) return kBaseFull;
  h.textOffset = static_cast<std::uint32_t>(jdtSize);
  h.textLength = static_cast<std::uint32_t>(TextLength());
  h.messageNumber = static_cast<std::uint32_t>(number);

  GuardedUpdate update;
  for (AreaFile* f : {&jdt_, &jdx_, &jhr_}) {
    if (std::uint16_t code = update.Track(*f); code != 0) return code;
  }
  std::uint16_t code = spill_.Replay(BufferedText(), [&](std::string_view block) {
    return update.Append(jdt_, block.data(), block.size());
  });
  if (code != 0) return code;
  const Bytes index = Encode(IndexRecord{NameCrc(msg_.toName), static_cast<std::uint32_t>(jhrSize)});
  if ((code = update.Append(jdx_, index.data(), index.size())) != 0) return code;
  if ((code = update.Sync(jdt_)) != 0) return code;
  if ((code = update.Sync(jdx_)) != 0) return code;
  const Bytes header = Encode(h);
  if ((code = update.Append(jhr_, header.data(), header.size())) != 0) return code;
  BaseHeader counted = base_;
  ++counted.activeMessages;
  ++counted.modCounter;
  const std::string bytes = BaseHeaderBytes(counted);
  if ((code = update.Rewrite(jhr_, 0, bytes.data(), bytes.size())) != 0) return code;
  if ((code = update.Commit()) != 0) return code;
  base_ = counted;
  baseBytes_ = bytes;
  return 0;
}

// The counters are written with the message, also inside a caller's lock:
// the base on disk never counts a message it does not hold, nor the other
// way round.
std::uint16_t JamArea::SaveMessage() {
  if (lastLineWrapped_) {
    PutChar(kCarriageReturn);
    PutChar(kLineFeed);
  }
  if (ioError_ != 0) return ioError_;
  MessageHeader h = HeaderOfDraft();
  if (!Lock()) return kLockFailed;
  std::uint16_t code = AppendMessage(h);
  indexCache_.clear();
  lock_.Release();
  if (code != 0) return code;
  number_ = h.messageNumber;
  return 0;
}

std::int32_t JamArea::GetNumber() { return static_cast<std::int32_t>(number_); }

std::int64_t JamArea::LastIndexedNumber() {
  std::int64_t size = jdx_.Size();
  if (size < 0) size = 0;
  return size / static_cast<std::int64_t>(kIndexRecordSize) + std::int64_t{base_.baseMessageNumber} - 1;
}

std::int32_t JamArea::HighestNumber() {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(LastIndexedNumber()));
}

std::uint16_t JamArea::GetBoard() { return 0; }

}  // namespace talverin::msgbase
