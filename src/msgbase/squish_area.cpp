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

constexpr std::uint32_t kLargestOffset = 0xFFFFFFFFu;
constexpr std::size_t kCreatedNameLimit = 77;

std::string_view View(const Bytes& b) { return as_view(b); }

}  // namespace

// One change to the two files, undone unless committed: the size of every
// file is remembered at the start, the old bytes of every region are saved
// before it is overwritten, and on failure the regions are put back in
// reverse order and every file is cut back to its size.
class SquishArea::Update {
 public:
  explicit Update(std::initializer_list<AreaFile*> files) {
    for (AreaFile* f : files) sizes_.push_back({f, f->Size()});
  }
  Update(const Update&) = delete;
  Update& operator=(const Update&) = delete;
  ~Update() {
    if (!committed_) Undo();
  }

  std::uint16_t Start() const {
    for (const auto& s : sizes_) {
      if (s.size < 0) return static_cast<std::uint16_t>(-s.size);
    }
    return 0;
  }

  std::uint16_t Write(AreaFile& f, std::int64_t at, std::string_view bytes) {
    std::uint16_t code = Save(f, at, static_cast<std::int64_t>(bytes.size()));
    if (code != 0) return code;
    return f.WriteAt(at, bytes.data(), bytes.size());
  }

  std::uint16_t Truncate(AreaFile& f, std::int64_t size) {
    std::int64_t original = SizeOf(f);
    if (size < original) {
      std::uint16_t code = Save(f, size, original - size);
      if (code != 0) return code;
    }
    return f.Truncate(size);
  }

  void Committed() { committed_ = true; }

 private:
  struct Size {
    AreaFile* file;
    std::int64_t size;
  };
  struct Region {
    AreaFile* file;
    std::int64_t at;
    std::string old;
  };

  std::int64_t SizeOf(const AreaFile& f) const {
    for (const auto& s : sizes_) {
      if (s.file == &f) return s.size;
    }
    return 0;
  }

  // Only bytes that existed at the start need saving: what lies beyond
  // goes when the file is cut back.
  std::uint16_t Save(AreaFile& f, std::int64_t at, std::int64_t n) {
    std::int64_t original = SizeOf(f);
    if (at >= original || n <= 0) return 0;
    Region r{&f, at, std::string(static_cast<std::size_t>(std::min(n, original - at)), '\0')};
    std::uint16_t code = f.ReadAt(at, r.old.data(), r.old.size());
    if (code != 0) return code;
    regions_.push_back(std::move(r));
    return 0;
  }

  void Undo() {
    for (auto it = regions_.rbegin(); it != regions_.rend(); ++it) {
      it->file->WriteAt(it->at, it->old.data(), it->old.size());
    }
    for (const auto& s : sizes_) {
      s.file->Truncate(s.size);
      s.file->Sync();
    }
  }

  std::vector<Size> sizes_;
  std::vector<Region> regions_;
  bool committed_ = false;
};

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
  if (data_.Lock(0, 1) != 0) return kNotLocked;
  locked_ = true;
  // Other programs may have changed the base since it was opened.
  std::uint16_t code = ReadBase();
  if (code == 0) code = LoadIndex();
  if (code != 0) ReleaseLock();
  return code;
}

void SquishArea::ReleaseLock() {
  if (!locked_) return;
  data_.Unlock(0, 1);
  locked_ = false;
}

bool SquishArea::Lock() { return !locked_ && TakeLock() == 0; }

// Every change writes the base record and the index before it returns, so
// there is nothing left to write here.
bool SquishArea::Unlock() {
  if (!locked_) return false;
  ReleaseLock();
  return true;
}

std::uint16_t SquishArea::WriteFrame(Update& update, std::uint32_t offset, const FrameHeader& h) {
  return update.Write(data_, offset, View(EncodeFrameHeader(h)));
}

std::uint16_t SquishArea::RunChange(const std::function<std::uint16_t(Update&)>& change) {
  bool tookLock = false;
  if (!locked_) {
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
    Update update{&data_, &indexFile_};
    code = update.Start();
    if (code == 0) code = change(update);
    if (code == 0) code = Commit(update);
  }
  if (code != 0) {
    base_ = std::move(base);
    index_ = std::move(index);
    freeLoaded_ = false;
  }
  if (tookLock) ReleaseLock();
  return code;
}

// The frames are on disk before the index and the base record that point
// into them; both files are on disk before the lock goes.
std::uint16_t SquishArea::Commit(Update& update) {
  std::uint16_t code = data_.Sync();
  if (code != 0) return code;
  std::int64_t oldSize = indexFile_.Size();
  if (oldSize < 0) return static_cast<std::uint16_t>(-oldSize);
  Bytes b;
  for (const IndexRecord& r : index_) PutIndexRecord(b, r);
  // Only from the first record that changed: a post into a big base
  // rewrites one record, not all of them.
  std::string old(static_cast<std::size_t>(oldSize), '\0');
  code = indexFile_.ReadAt(0, old.data(), old.size());
  if (code != 0) return code;
  std::size_t from = 0;
  while (from < b.size() && from < old.size() && b[from] == static_cast<std::uint8_t>(old[from])) ++from;
  from -= from % kIndexRecordSize;
  if (from < b.size()) code = update.Write(indexFile_, static_cast<std::int64_t>(from), View(b).substr(from));
  if (code == 0 && static_cast<std::int64_t>(b.size()) < oldSize) {
    code = update.Truncate(indexFile_, static_cast<std::int64_t>(b.size()));
  }
  if (code == 0) code = indexFile_.Sync();
  if (code == 0) code = update.Write(data_, 0, View(EncodeBaseRecord(base_)));
  if (code == 0) code = data_.Sync();
  if (code == 0) update.Committed();
  return code;
}

// The smallest free frame longer than the message needs; a frame of
// exactly the needed length is left for a message that fits it no better.
// The frame taken leaves the free chain, its neighbours linked to each
// other.
std::uint16_t SquishArea::TakeFreeFrame(Update& update, std::uint32_t needed, std::uint32_t& offset,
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
std::uint16_t SquishArea::LinkAsLast(Update& update, std::uint32_t offset) {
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

std::uint16_t SquishArea::WriteNewMessage(Update& update, const std::string& text) {
  if (base_.nextUnique == 0) return kBaseFull;
  std::uint64_t needed64 = std::uint64_t{kMessageHeaderSize} + text.size();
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
  frame.type = kMessageFrame;
  header_.uniqueId = 0;

  Bytes body = EncodeMessageHeader(header_);
  body.insert(body.end(), text.begin(), text.end());
  code = WriteFrame(update, offset, frame);
  if (code == 0) code = update.Write(data_, std::int64_t{offset} + frameHeaderLength_, View(body));
  if (code == 0) code = LinkAsLast(update, offset);
  if (code != 0) return code;

  index_.push_back({offset, base_.nextUnique, ReceiverHash(header_.to)});
  ++base_.messageCount;
  ++base_.nextUnique;
  base_.highestMessage = base_.messageCount;
  frame_ = frame;
  return Purge(update);
}

// The oldest messages after the never-purged ones go while the base holds
// more than its limit.
std::uint16_t SquishArea::Purge(Update& update) {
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
std::uint16_t SquishArea::DeleteAt(Update& update, std::size_t at) {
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

std::uint16_t SquishArea::SaveMessage() {
  if (!data_.is_open()) return kNotOpen;
  LocalTime written = TimeOfTexts(dateText_, timeText_);
  PackedDateTime packed =
      PackDateTime(written.year, written.month, written.day, written.hour, written.minute, 0);
  header_.writtenDate = DosDateWord(packed);
  header_.writtenTime = DosTimeWord(packed);
  PackedDateTime now = PackedNow();
  header_.arrivedDate = DosDateWord(now);
  header_.arrivedTime = DosTimeWord(now);
  header_.dateText = FormatDateTemplate(written, "DD NNN YY  ") + timeText_.substr(0, 5) + ":00";

  std::string text;
  try {
    text.reserve(text_.size() + 1);
    text = text_;
    text += '\0';
  } catch (const std::bad_alloc&) {
    return kNoIndexMemory;
  }
  std::uint16_t code = RunChange([&](Update& update) { return WriteNewMessage(update, text); });
  if (code != 0) return code;
  position_ = static_cast<std::uint32_t>(index_.size());
  return 0;
}

void SquishArea::DeleteMessage() {
  if (position_ == 0 || position_ > index_.size()) return;
  std::size_t at = position_ - 1;
  std::uint32_t unique = index_[at].unique;
  lastError_ = RunChange([&](Update& update) {
    // The base may have moved under the lock: find the message again.
    auto it = std::find_if(index_.begin(), index_.end(),
                           [&](const IndexRecord& r) { return r.unique == unique; });
    if (it == index_.end()) return std::uint16_t{0};
    return DeleteAt(update, static_cast<std::size_t>(it - index_.begin()));
  });
}

// The current message's header, with its changed flags, written back.
void SquishArea::RewriteHeader() {
  if (position_ == 0 || position_ > index_.size()) return;
  std::uint32_t unique = index_[position_ - 1].unique;
  lastError_ = RunChange([&](Update& update) {
    auto it = std::find_if(index_.begin(), index_.end(),
                           [&](const IndexRecord& r) { return r.unique == unique; });
    if (it == index_.end()) return kNoSuchMessage;
    FrameHeader frame;
    std::uint16_t code = ReadFrame(it->frame, kMessageFrame, frame);
    if (code != 0) return code;
    if (frame.messageLength < kMessageHeaderSize) return kDamagedBase;
    return update.Write(data_, std::int64_t{it->frame} + frameHeaderLength_,
                        as_view(EncodeMessageHeader(header_)));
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
void SquishArea::SetMailKind(MailKind) {}

// ---- The message being built ------------------------------------------------

void SquishArea::StartMessage() {
  frame_ = FrameHeader{};
  header_ = MessageHeader{};
  text_.clear();
  dateText_.clear();
  timeText_.clear();
  textPos_ = 0;
  lastLineWrapped_ = false;
}

void SquishArea::SetDestAddr(const NodeAddress& address) { header_.dest = address; }
void SquishArea::SetOrigAddr(const NodeAddress& address) { header_.orig = address; }
void SquishArea::SetFromName(std::string_view name) { header_.from = name.substr(0, kNameLimit); }
void SquishArea::SetToName(std::string_view name) { header_.to = name.substr(0, kNameLimit); }
void SquishArea::SetSubject(std::string_view subject) {
  header_.subject = subject.substr(0, kSubjectLimit);
}
void SquishArea::SetReplyTo(std::int32_t number) {
  header_.replyTo = static_cast<std::uint32_t>(number);
}
void SquishArea::SetFirstReply(std::int32_t number) {
  header_.replies[0] = static_cast<std::uint32_t>(number);
}
void SquishArea::SetDateText(std::string_view date) { dateText_ = date.substr(0, 8); }
void SquishArea::SetTimeText(std::string_view time) { timeText_ = time.substr(0, 8); }

void SquishArea::SetAttribute(std::uint32_t bit, bool on) {
  header_.attributes = on ? header_.attributes | bit : header_.attributes & ~bit;
}
void SquishArea::SetLocalFlag(bool on) { SetAttribute(kLocal, on); }
void SquishArea::SetReceivedFlag(bool on) { SetAttribute(kReceived, on); }
void SquishArea::SetPrivateFlag(bool on) { SetAttribute(kPrivate, on); }
void SquishArea::SetCrashFlag(bool on) { SetAttribute(kCrash, on); }
void SquishArea::SetKillSentFlag(bool on) { SetAttribute(kKillSent, on); }
void SquishArea::SetSentFlag(bool on) { SetAttribute(kSent, on); }
void SquishArea::SetAttachFlag(bool on) { SetAttribute(kFileAttached, on); }
void SquishArea::SetReceiptReqFlag(bool on) { SetAttribute(kReceiptRequest, on); }
void SquishArea::SetConfirmReqFlag(bool on) { SetAttribute(kAuditRequest, on); }
void SquishArea::SetIsReceiptFlag(bool on) { SetAttribute(kIsReceipt, on); }
void SquishArea::SetFileReqFlag(bool on) { SetAttribute(kFileRequest, on); }
// Not pending means already scanned: the tosser leaves our reports alone.
void SquishArea::SetEchoPending(bool on) { SetAttribute(kScanned, !on); }

void SquishArea::PutChar(char c) { text_ += c; }

}  // namespace talverin::msgbase
