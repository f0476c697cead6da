// SquishArea: opening and checking the base, the lock, and saving a new
// message (frame choice, chain links, purge) as one undoable change.
#include "msgbase/squish_area.hpp"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <new>
#include <unordered_set>

#include "common/bytes.hpp"
#include "common/fs.hpp"
#include "msgbase/area_id.hpp"
#include "msgbase/date_texts.hpp"

namespace talverin::msgbase {

using namespace squish;

namespace {

constexpr std::uint32_t kLargestOffset = 0xFFFFFFFFu;  // and largest unique number
constexpr std::size_t kCreatedNameLimit = 77;

// Each neutral flag is one bit of the message header's attribute word.
constexpr FlagBits kFlags[] = {
    {DraftFlag::kPrivate, kPrivate},       {DraftFlag::kCrash, kCrash},
    {DraftFlag::kReceived, kReceived},     {DraftFlag::kSent, kSent},
    {DraftFlag::kAttach, kFileAttached},   {DraftFlag::kKillSent, kKillSent},
    {DraftFlag::kLocal, kLocal},           {DraftFlag::kFileReq, kFileRequest},
    {DraftFlag::kReceiptReq, kReceiptRequest}, {DraftFlag::kIsReceipt, kIsReceipt},
    {DraftFlag::kConfirmReq, kAuditRequest},
};

// The time text keeps its seconds as given; only hours and minutes are
// stored.
constexpr DraftTraits kTraits{.flags = kFlags,
                              .fromNameLength = kNameLimit,
                              .toNameLength = kNameLimit,
                              .subjectLength = kSubjectLimit,
                              .dateTextLength = 8,
                              .timeTextLength = 8,
                              .spillAt = kTextBlock};

// What the draft holds of a message header.
void CopyDraft(const DraftMessage& m, MessageHeader& h) {
  h.attributes = m.attributes;
  h.from = m.fromName;
  h.to = m.toName;
  h.subject = m.subject;
  h.orig = m.orig;
  h.dest = m.dest;
  h.replyTo = static_cast<std::uint32_t>(m.replyTo);
  h.replies[0] = static_cast<std::uint32_t>(m.firstReply);
}

}  // namespace

SquishArea::SquishArea() : MsgDraft(kTraits) {}

SquishArea::~SquishArea() { Close(); }

void SquishArea::SetPath(std::string_view path) { basePath_ = SquishBasePath(path); }

std::string SquishArea::FileName(const char* extension) const {
  return ResolveCase(basePath_ + extension);
}

bool SquishArea::Exists() { return PathExists(basePath_ + ".sqd"); }

std::uint16_t SquishArea::Open() {
  Close();
  if (indexFile_.Open(FileName(".sqi"), OpenMode::kReadWriteDenyNone) != 0) return kNoIndexFile;
  std::uint16_t code = data_.Open(FileName(".sqd"), OpenMode::kReadWriteDenyNone);
  // Read under the lock: another program half-way through a post has
  // written the index but not yet the base record that counts it.
  if (code == 0) code = TakeLock();
  ReleaseLock();
  if (code != 0) Close();
  return code;
}

std::uint16_t SquishArea::Close() {
  ReleaseLock();
  data_.Close();
  indexFile_.Close();
  return 0;
}

std::uint16_t SquishArea::Create(std::uint16_t maxMessages, std::uint16_t keepDays) {
  if (data_.is_open()) return kAreaIsOpen;
  if (Exists()) return EEXIST;
  BaseRecord r;
  r.baseName = basePath_.substr(0, kCreatedNameLimit);
  r.baseName.resize(kBaseNameRoom, '\0');
  r.messageLimit = maxMessages;
  r.keepDays = keepDays;
  Bytes b = EncodeBaseRecord(r);
  AreaFile f;
  std::uint16_t code = f.Open(basePath_ + ".sqd", OpenMode::kReadWriteDenyNone, true, Creation::kNew);
  if (code != 0) return code;
  code = f.WriteAt(0, b.data(), b.size());
  if (code == 0) code = f.Sync();
  f.Close();
  for (const char* extension : {".sqi", ".sql"}) {
    if (code != 0) break;
    code = f.Open(basePath_ + extension, OpenMode::kReadWriteDenyNone, true, Creation::kOpenOrCreate);
    if (code == 0) code = f.Truncate(0);
    f.Close();
  }
  // A base left half made would be taken for one: without its data file
  // it is none.
  if (code != 0) Fs().Remove(basePath_ + ".sqd");
  return code;
}

// The base record: its length first (0 stands for 256), then the whole
// record. A record shorter than its known fields, or longer than 356
// bytes, is no base record we can rewrite safely.
std::uint16_t SquishArea::ReadBase() {
  char lengthBytes[2];
  std::uint16_t code = data_.ReadAt(0, lengthBytes, 2);
  if (code != 0) return code;
  std::uint32_t length = get_u16le(std::string_view(lengthBytes, 2), 0);
  if (length == 0) length = kBaseRecordSize;
  if (length < kBaseRecordSize || length > kLongestBaseRecord) return kBadBaseRecordLength;
  std::string raw(length, '\0');
  code = data_.ReadAt(0, raw.data(), raw.size());
  if (code != 0) return code;
  base_ = DecodeBaseRecord(raw);
  baseLength_ = length;
  frameHeaderLength_ = base_.frameHeaderLength == 0 ? kFrameHeaderSize : base_.frameHeaderLength;
  freeLoaded_ = false;
  std::int64_t size = data_.Size();
  if (size < 0) return static_cast<std::uint16_t>(-size);
  return CheckBase(size);
}

bool SquishArea::InData(std::uint32_t offset) const {
  return offset >= baseLength_ &&
         std::uint64_t{offset} + frameHeaderLength_ <= std::uint64_t{base_.endOfData};
}

// What every change relies on: links inside the data, both ends of a chain
// or neither, and the data ending inside the file.
std::uint16_t SquishArea::CheckBase(std::int64_t dataSize) const {
  if (frameHeaderLength_ < kFrameHeaderSize) return kDamagedBase;
  if (base_.endOfData < baseLength_ || base_.endOfData > dataSize) return kDamagedBase;
  auto endsAgree = [&](std::uint32_t first, std::uint32_t last) {
    if ((first == 0) != (last == 0)) return false;
    return first == 0 || (InData(first) && InData(last));
  };
  if (!endsAgree(base_.firstFrame, base_.lastFrame)) return kDamagedBase;
  if (!endsAgree(base_.firstFree, base_.lastFree)) return kDamagedBase;
  if ((base_.messageCount == 0) != (base_.firstFrame == 0)) return kDamagedBase;
  return 0;
}

// The whole index, as many records as the file holds; it has to hold one
// per message, the first and last pointing at the ends of the chain.
std::uint16_t SquishArea::LoadIndex() {
  std::int64_t size = indexFile_.Size();
  if (size < 0) return static_cast<std::uint16_t>(-size);
  if (size % kIndexRecordSize != 0) return kDamagedBase;
  std::size_t count = static_cast<std::size_t>(size) / kIndexRecordSize;
  if (count != base_.messageCount) return kDamagedBase;
  std::string raw;
  try {
    raw.resize(static_cast<std::size_t>(size));
    index_.clear();
    index_.reserve(count + 1);
  } catch (const std::bad_alloc&) {
    return kNoIndexMemory;
  }
  std::uint16_t code = indexFile_.ReadAt(0, raw.data(), raw.size());
  if (code != 0) return code;
  for (std::size_t i = 0; i < count; ++i) {
    IndexRecord r = DecodeIndexRecord(std::string_view(raw).substr(i * kIndexRecordSize));
    if (!InData(r.frame)) return kDamagedBase;
    index_.push_back(r);
  }
  if (count > 0 && (index_.front().frame != base_.firstFrame || index_.back().frame != base_.lastFrame)) {
    return kDamagedBase;
  }
  if (position_ > index_.size()) position_ = 0;
  return 0;
}

// A frame header of the given type whose room lies inside the data.
std::uint16_t SquishArea::ReadFrame(std::uint32_t offset, std::uint16_t type, FrameHeader& h) {
  if (!InData(offset)) return kDamagedBase;
  char raw[kFrameHeaderSize];
  std::uint16_t code = data_.ReadAt(offset, raw, sizeof raw);
  if (code != 0) return code;
  h = DecodeFrameHeader(std::string_view(raw, sizeof raw));
  if (h.id != kFrameId || h.type != type) return kDamagedBase;
  if (std::uint64_t{offset} + frameHeaderLength_ + h.frameLength > base_.endOfData) return kDamagedBase;
  if (type == kMessageFrame && h.messageLength > h.frameLength) return kDamagedBase;
  return 0;
}

// The free chain, checked link by link: each frame free, each back link
// naming the frame before it, no frame twice, the last one the base
// record's last free frame.
std::uint16_t SquishArea::LoadFreeFrames() {
  freeFrames_.clear();
  std::unordered_set<std::uint32_t> seen;
  std::uint32_t previous = 0;
  for (std::uint32_t at = base_.firstFree; at != 0;) {
    if (!seen.insert(at).second) return kDamagedBase;
    FrameHeader h;
    std::uint16_t code = ReadFrame(at, kFreeFrame, h);
    if (code != 0) return code;
    if (h.previous != previous) return kDamagedBase;
    freeFrames_.push_back({at, h.frameLength});
    previous = at;
    at = h.next;
  }
  if (previous != base_.lastFree) return kDamagedBase;
  freeLoaded_ = true;
  return 0;
}

std::uint16_t SquishArea::TakeLock() {
  if (!data_.is_open()) return kNotOpen;
  if (lock_.Acquire(data_) != 0) return kNotLocked;
  // Other programs may have changed the base since it was opened.
  std::uint16_t code = ReadBase();
  if (code == 0) code = LoadIndex();
  if (code != 0) ReleaseLock();
  return code;
}

void SquishArea::ReleaseLock() { lock_.Release(); }

bool SquishArea::Lock() { return !lock_.held() && TakeLock() == 0; }

// Every change writes the base record and the index before it returns, so
// there is nothing left to write here.
bool SquishArea::Unlock() {
  if (!lock_.held()) return false;
  ReleaseLock();
  return true;
}

std::uint16_t SquishArea::WriteFrame(GuardedUpdate& update, std::uint32_t offset, const FrameHeader& h) {
  Bytes b = EncodeFrameHeader(h);
  return update.Rewrite(data_, offset, b.data(), b.size());
}

std::uint16_t SquishArea::RunChange(const std::function<std::uint16_t(GuardedUpdate&)>& change) {
  bool tookLock = false;
  if (!lock_.held()) {
    std::uint16_t code = TakeLock();
    if (code != 0) return code;
    tookLock = true;
  }
  BaseRecord base = base_;
  std::vector<IndexRecord> index;
  try {
    index = index_;
  } catch (const std::bad_alloc&) {
    if (tookLock) ReleaseLock();
    return kNoIndexMemory;
  }
  std::uint16_t code;
  {
    // The data file is tracked first: Commit forces it to disk before the
    // index.
    GuardedUpdate update;
    code = update.Track(data_);
    if (code == 0) code = update.Track(indexFile_);
    if (code == 0) code = change(update);
    // The frames are on disk before the index and the base record that
    // point into them; both files are on disk before the lock goes.
    if (code == 0) code = update.Sync(data_);
    if (code == 0) code = WriteIndex(update);
    if (code == 0) code = update.Sync(indexFile_);
    if (code == 0) {
      Bytes b = EncodeBaseRecord(base_);
      code = update.Rewrite(data_, 0, b.data(), b.size());
    }
    if (code == 0) code = update.Commit();
  }
  if (code != 0) {
    base_ = std::move(base);
    index_ = std::move(index);
    freeLoaded_ = false;
  }
  if (tookLock) ReleaseLock();
  return code;
}

// The index from the first record that changed: a post into a big base
// rewrites one record, not all of them. An index that shrank (a purge of
// more than one message) is cut; its old tail is first taken into the
// update, so that a rollback puts it back.
std::uint16_t SquishArea::WriteIndex(GuardedUpdate& update) {
  std::int64_t oldSize = indexFile_.Size();
  if (oldSize < 0) return static_cast<std::uint16_t>(-oldSize);
  Bytes b;
  for (const IndexRecord& r : index_) PutIndexRecord(b, r);
  std::string old(static_cast<std::size_t>(oldSize), '\0');
  std::uint16_t code = indexFile_.ReadAt(0, old.data(), old.size());
  if (code != 0) return code;
  std::size_t from = 0;
  while (from < b.size() && from < old.size() && b[from] == static_cast<std::uint8_t>(old[from])) ++from;
  from -= from % kIndexRecordSize;
  if (from < b.size()) code = update.Rewrite(indexFile_, static_cast<std::int64_t>(from), b.data() + from, b.size() - from);
  auto newSize = static_cast<std::int64_t>(b.size());
  if (code != 0 || newSize >= oldSize) return code;
  code = update.Rewrite(indexFile_, newSize, old.data() + newSize, old.size() - b.size());
  return code != 0 ? code : indexFile_.Truncate(newSize);
}

// The smallest free frame longer than the message needs; a frame of
// exactly the needed length is left for a message that fits it no better.
// The frame taken leaves the free chain, its neighbours linked to each
// other.
std::uint16_t SquishArea::TakeFreeFrame(GuardedUpdate& update, std::uint32_t needed, std::uint32_t& offset,
                                        std::uint32_t& length) {
  offset = 0;
  if (!freeLoaded_) {
    std::uint16_t code = LoadFreeFrames();
    if (code != 0) return code;
  }
  auto best = freeFrames_.end();
  for (auto it = freeFrames_.begin(); it != freeFrames_.end(); ++it) {
    if (it->length > needed && (best == freeFrames_.end() || it->length < best->length)) best = it;
  }
  if (best == freeFrames_.end()) return 0;
  FrameHeader h;
  std::uint16_t code = ReadFrame(best->offset, kFreeFrame, h);
  if (code != 0) return code;
  if (h.previous != 0) {
    FrameHeader p;
    code = ReadFrame(h.previous, kFreeFrame, p);
    if (code != 0) return code;
    p.next = h.next;
    code = WriteFrame(update, h.previous, p);
  } else {
    base_.firstFree = h.next;
  }
  if (code == 0 && h.next != 0) {
    FrameHeader n;
    code = ReadFrame(h.next, kFreeFrame, n);
    if (code != 0) return code;
    n.previous = h.previous;
    code = WriteFrame(update, h.next, n);
  } else if (code == 0) {
    base_.lastFree = h.previous;
  }
  if (code != 0) return code;
  offset = best->offset;
  length = best->length;
  freeFrames_.erase(best);
  return 0;
}

// The new frame becomes the last of the message chain.
std::uint16_t SquishArea::LinkAsLast(GuardedUpdate& update, std::uint32_t offset) {
  if (base_.lastFrame == 0) {
    base_.firstFrame = offset;
    base_.lastFrame = offset;
    return 0;
  }
  FrameHeader last;
  std::uint16_t code = ReadFrame(base_.lastFrame, kMessageFrame, last);
  if (code != 0) return code;
  // A last frame that points on would make the chain loop or fork.
  if (last.next != 0) return kDamagedBase;
  last.next = offset;
  code = WriteFrame(update, base_.lastFrame, last);
  if (code != 0) return code;
  base_.lastFrame = offset;
  return 0;
}

std::uint16_t SquishArea::WriteNewMessage(GuardedUpdate& update, const MessageHeader& header,
                                          const std::string& control) {
  // A number already in the index is never given again: a base whose
  // counter fell behind its index counts on from the index's highest.
  std::uint64_t unique = base_.nextUnique;
  for (const IndexRecord& r : index_) unique = std::max(unique, std::uint64_t{r.unique} + 1);
  if (unique == 0) unique = 1;
  if (unique > kLargestOffset) return kBaseFull;
  const std::uint64_t textSize = static_cast<std::uint64_t>(TextLength()) + 1;
  std::uint64_t needed64 = std::uint64_t{kMessageHeaderSize} + control.size() + textSize;
  if (needed64 > kLargestOffset) return kBaseFull;
  auto needed = static_cast<std::uint32_t>(needed64);

  std::uint32_t offset = 0;
  std::uint32_t frameLength = 0;
  std::uint16_t code = TakeFreeFrame(update, needed, offset, frameLength);
  if (code != 0) return code;
  if (offset == 0) {
    std::uint64_t end = std::uint64_t{base_.endOfData} + frameHeaderLength_ + needed;
    if (end > kLargestOffset) return kBaseFull;
    offset = base_.endOfData;
    frameLength = needed;
    base_.endOfData = static_cast<std::uint32_t>(end);
  }
  FrameHeader frame;
  frame.previous = base_.lastFrame;
  frame.frameLength = frameLength;
  frame.messageLength = needed;
  frame.controlLength = static_cast<std::uint32_t>(control.size());
  frame.type = kMessageFrame;

  Bytes head = EncodeMessageHeader(header);
  head.insert(head.end(), control.begin(), control.end());
  code = WriteFrame(update, offset, frame);
  std::int64_t at = std::int64_t{offset} + frameHeaderLength_;
  BlockWriter body([&](std::string_view bytes) {
    std::uint16_t c = update.Rewrite(data_, at, bytes.data(), bytes.size());
    at += static_cast<std::int64_t>(bytes.size());
    return c;
  });
  auto add = [&body](std::string_view bytes) { return body.Add(bytes); };
  if (code == 0) code = add(as_view(head));
  if (code == 0) code = spill_.Replay(BufferedText(), add);
  if (code == 0) code = add(std::string_view("", 1));
  if (code == 0) code = body.Finish();
  if (code == 0) code = LinkAsLast(update, offset);
  if (code != 0) return code;

  index_.push_back({offset, static_cast<std::uint32_t>(unique), ReceiverHash(header.to)});
  ++base_.messageCount;
  base_.nextUnique = static_cast<std::uint32_t>(unique + 1);
  base_.highestMessage = base_.messageCount;
  return Purge(update);
}

// The oldest messages after the never-purged ones go while the base holds
// more than its limit.
std::uint16_t SquishArea::Purge(GuardedUpdate& update) {
  if (base_.messageLimit == 0 || base_.neverPurged >= base_.messageLimit) return 0;
  while (base_.messageCount > base_.messageLimit) {
    std::uint32_t before = base_.messageCount;
    std::uint16_t code = DeleteAt(update, base_.neverPurged);
    if (code != 0) return code;
    if (base_.messageCount >= before) break;
  }
  return 0;
}

// The message at index place `at` (0-based) leaves the message chain and
// joins the end of the free chain; the index closes up behind it.
std::uint16_t SquishArea::DeleteAt(GuardedUpdate& update, std::size_t at) {
  if (at >= index_.size()) return kDamagedBase;
  std::uint32_t offset = index_[at].frame;
  FrameHeader h;
  std::uint16_t code = ReadFrame(offset, kMessageFrame, h);
  if (code != 0) return code;
  if (h.previous != 0) {
    FrameHeader p;
    code = ReadFrame(h.previous, kMessageFrame, p);
    if (code != 0) return code;
    if (p.next != offset) return kDamagedBase;
    p.next = h.next;
    code = WriteFrame(update, h.previous, p);
  } else if (base_.firstFrame != offset) {
    return kDamagedBase;
  } else {
    base_.firstFrame = h.next;
  }
  if (code != 0) return code;
  if (h.next != 0) {
    FrameHeader n;
    code = ReadFrame(h.next, kMessageFrame, n);
    if (code != 0) return code;
    if (n.previous != offset) return kDamagedBase;
    n.previous = h.previous;
    code = WriteFrame(update, h.next, n);
  } else if (base_.lastFrame != offset) {
    return kDamagedBase;
  } else {
    base_.lastFrame = h.previous;
  }
  if (code != 0) return code;

  h.type = kFreeFrame;
  h.next = 0;
  h.previous = base_.lastFree;
  if (base_.lastFree != 0) {
    FrameHeader last;
    code = ReadFrame(base_.lastFree, kFreeFrame, last);
    if (code != 0) return code;
    if (last.next != 0) return kDamagedBase;
    last.next = offset;
    code = WriteFrame(update, base_.lastFree, last);
    if (code != 0) return code;
  } else {
    base_.firstFree = offset;
  }
  base_.lastFree = offset;
  code = WriteFrame(update, offset, h);
  if (code != 0) return code;
  if (freeLoaded_) freeFrames_.push_back({offset, h.frameLength});
  --base_.messageCount;
  --base_.highestMessage;
  index_.erase(index_.begin() + static_cast<std::ptrdiff_t>(at));
  if (position_ > index_.size()) position_ = static_cast<std::uint32_t>(index_.size());
  return 0;
}

// The header of the new message from the draft: the date written from the
// date and time texts (seconds 0) with its date text, the date arrived
// from the clock; every date a DOS date word, then a DOS time word.
MessageHeader SquishArea::NewHeader() const {
  const DraftMessage& m = message();
  MessageHeader h;
  CopyDraft(m, h);
  LocalTime written = TimeOfTexts(m.dateText, m.timeText);
  PackedDateTime packed =
      PackDateTime(written.year, written.month, written.day, written.hour, written.minute, 0);
  h.writtenDate = DosDateWord(packed);
  h.writtenTime = DosTimeWord(packed);
  PackedDateTime now = PackedNow();
  h.arrivedDate = DosDateWord(now);
  h.arrivedTime = DosTimeWord(now);
  h.dateText = FormatDateTemplate(written, "DD NNN YY  ") + m.timeText.substr(0, 5) + ":00";
  return h;
}

void SquishArea::BeginMessage() {
  control_.clear();
  spill_.Discard();
}

void SquishArea::PutKludge(std::string_view text) {
  if (!text.starts_with('\x01')) control_ += '\x01';
  control_.append(text);
}

std::uint16_t SquishArea::SaveMessage() {
  if (!data_.is_open()) return kNotOpen;
  if (std::uint16_t code = spill_.error(); code != 0) return code;
  MessageHeader header = NewHeader();
  const std::string control = control_.empty() ? std::string() : control_ + '\0';
  std::uint16_t code =
      RunChange([&](GuardedUpdate& update) { return WriteNewMessage(update, header, control); });
  if (code != 0) return code;
  position_ = static_cast<std::uint32_t>(index_.size());
  return 0;
}

// The index place of a unique number, found again under the lock: the base
// may have moved since it was read. The index's size when it is gone.
std::size_t SquishArea::PlaceOf(std::uint32_t unique) const {
  auto it = std::find_if(index_.begin(), index_.end(),
                         [&](const IndexRecord& r) { return r.unique == unique; });
  return static_cast<std::size_t>(it - index_.begin());
}

void SquishArea::DeleteMessage() {
  if (position_ == 0 || position_ > index_.size()) return;
  std::uint32_t unique = index_[position_ - 1].unique;
  lastError_ = RunChange([&](GuardedUpdate& update) {
    std::size_t at = PlaceOf(unique);
    return at < index_.size() ? DeleteAt(update, at) : kNoSuchMessage;
  });
}

// The current message's header, with its changed flags, written back.
void SquishArea::RewriteHeader() {
  if (position_ == 0 || position_ > index_.size()) return;
  std::uint32_t unique = index_[position_ - 1].unique;
  lastError_ = RunChange([&](GuardedUpdate& update) {
    std::size_t at = PlaceOf(unique);
    if (at >= index_.size()) return kNoSuchMessage;
    std::uint32_t offset = index_[at].frame;
    FrameHeader frame;
    std::uint16_t code = ReadFrame(offset, kMessageFrame, frame);
    if (code != 0) return code;
    if (frame.messageLength < kMessageHeaderSize) return kDamagedBase;
    // The header as read, with what the draft holds of it as it is now.
    MessageHeader h = read_;
    CopyDraft(message(), h);
    Bytes b = EncodeMessageHeader(h);
    return update.Rewrite(data_, std::int64_t{offset} + frameHeaderLength_, b.data(), b.size());
  });
}

std::int32_t SquishArea::HighestNumber() {
  return static_cast<std::int32_t>(base_.nextUnique - 1);
}

std::int32_t SquishArea::GetNumber() {
  if (position_ == 0 || position_ > index_.size()) return -1;
  return static_cast<std::int32_t>(index_[position_ - 1].unique);
}

std::int32_t SquishArea::DisplayNumber() { return static_cast<std::int32_t>(position_); }
std::int32_t SquishArea::MessageCount() { return static_cast<std::int32_t>(base_.messageCount); }
std::uint16_t SquishArea::GetBoard() { return 0; }

// Not pending means already scanned: the tosser leaves our reports alone.
void SquishArea::SetEchoPending(bool on) {
  msg_.attributes = on ? msg_.attributes & ~kScanned : msg_.attributes | kScanned;
}
bool SquishArea::IsEchoPending() { return (msg_.attributes & kScanned) == 0; }

}  // namespace talverin::msgbase
