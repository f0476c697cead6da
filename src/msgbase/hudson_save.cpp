// HudsonArea::SaveMessage: a new message appended to the base under its
// lock, undone completely when any step fails.
#include <cerrno>

#include "common/fs.hpp"
#include "msgbase/hudson_area.hpp"

namespace talverin::msgbase {

using namespace hudson;

namespace {

constexpr char kCarriageReturn = 13;

std::uint16_t Code(std::int64_t negativeErrno) { return static_cast<std::uint16_t>(-negativeErrno); }

// The files a save changes: each one's size when the lock was taken, the
// files it made, and the old bytes of what it rewrote. Unless committed,
// everything is put back on destruction.
class Guard {
 public:
  Guard() = default;
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard() {
    if (committed_) return;
    for (auto it = rewritten_.rbegin(); it != rewritten_.rend(); ++it) {
      it->file->WriteAt(it->offset, it->old.data(), it->old.size(), true);
    }
    for (const Grown& g : grown_) g.file->Truncate(g.size);
    for (const std::string& path : made_) Fs().Remove(path);
  }

  std::uint16_t Track(AreaFile& file) {
    std::int64_t size = file.Size();
    if (size < 0) return Code(size);
    grown_.push_back({&file, size});
    return 0;
  }
  void Made(const std::string& path) { made_.push_back(path); }
  // At the end of a tracked file.
  std::uint16_t Append(AreaFile& file, const Bytes& bytes) {
    std::int64_t size = file.Size();
    if (size < 0) return Code(size);
    return file.WriteAt(size, bytes.data(), bytes.size(), true);
  }
  std::uint16_t Rewrite(AreaFile& file, std::int64_t offset, const Bytes& bytes) {
    Bytes old(bytes.size());
    std::uint16_t code = file.ReadAt(offset, old.data(), old.size(), true);
    if (code != 0) return code;
    rewritten_.push_back({&file, offset, std::move(old)});
    return file.WriteAt(offset, bytes.data(), bytes.size(), true);
  }
  void Commit() { committed_ = true; }

 private:
  struct Grown {
    AreaFile* file;
    std::int64_t size;
  };
  struct Rewritten {
    AreaFile* file;
    std::int64_t offset;
    Bytes old;
  };
  std::vector<Grown> grown_;
  std::vector<Rewritten> rewritten_;
  std::vector<std::string> made_;
  bool committed_ = false;
};

}  // namespace

// ---- Saving -----------------------------------------------------------------

std::uint16_t HudsonArea::SaveMessage() {
  error_ = 0;
  if (!open_) return error_ = EBADF;
  if (!atLineStart_) PutChar(kCarriageReturn);
  switch (kind_) {
    case MailKind::kNormal:
      SetMessageBit(kNetPending | kNetmail | kEchoPending, false);
      break;
    case MailKind::kEcho:
      SetMessageBit(kNetPending | kNetmail, false);
      if (exportMark_) SetMessageBit(kEchoPending, true);
      break;
    case MailKind::kNet:
      SetMessageBit(kEchoPending, false);
      SetMessageBit(kNetmail, true);
      if (exportMark_) SetMessageBit(kNetPending, true);
      break;
  }
  header_.board = static_cast<std::uint8_t>(board_);

  bool tookLock = !locked_;
  if (tookLock && !Lock()) return error_ = kNotLocked;
  std::int64_t record = -1;
  std::uint16_t code = AppendMessage(record);
  // The counters are on disk already: releasing the lock only unlocks.
  if (tookLock) {
    locked_ = false;
    std::uint16_t unlocked = files_[kInfo].Unlock(kLockAt, kLockLength);
    if (code == 0 && unlocked != 0) code = kNotLocked;
  }
  if (code != 0) return error_ = code;
  position_ = static_cast<std::int32_t>(record);
  return 0;
}

// The text blocks go first and every record file is forced to disk before
// the counters that count its records are raised.
std::uint16_t HudsonArea::AppendMessage(std::int64_t& headerRecord) {
  std::uint16_t code = CheckCounts();
  if (code != 0) return code;
  if (info_.highest == 0xFFFF) return kNoNumberLeft;
  std::int64_t textSize = files_[kTxt].Size();
  std::int64_t headerSize = files_[kHdr].Size();
  if (textSize < 0) return Code(textSize);
  if (headerSize < 0) return Code(headerSize);
  std::int64_t firstBlock = textSize / HudsonTextBlock::kSize;
  std::int64_t blocks = static_cast<std::int64_t>(BlocksFor(text_.size()));
  if (firstBlock + blocks > kMaxTextBlocks) return kTextFull;

  const HudsonInfo infoBefore = info_;
  const HudsonHeader headerBefore = header_;
  header_.firstBlock = static_cast<std::uint16_t>(firstBlock);
  header_.blockCount = static_cast<std::uint16_t>(blocks);
  ++info_.highest;
  header_.number = info_.highest;
  ++info_.total;
  ++info_.active[board_ - 1];
  std::int64_t record = headerSize / HudsonHeader::kSize;

  AreaFile exportList;
  Guard guard;
  for (FileIndex f : {kTxt, kHdr, kToIdx, kIdx}) {
    if (code == 0) code = guard.Track(files_[f]);
  }
  if (code == 0) code = guard.Append(files_[kTxt], EncodeText(text_));
  if (code == 0) code = guard.Append(files_[kHdr], header_.Encode());
  if (code == 0) code = guard.Append(files_[kToIdx], HudsonToIndex{header_.to}.Encode());
  if (code == 0) code = guard.Append(files_[kIdx], HudsonIndex{header_.number, header_.board}.Encode());
  bool exported = exportMark_ && (kind_ == MailKind::kEcho || kind_ == MailKind::kNet);
  if (code == 0 && exported) {
    std::string path =
        ResolveCase(directory_ + (kind_ == MailKind::kEcho ? "echomail.bbs" : "netmail.bbs"));
    bool existed = PathExists(path);
    code = exportList.Open(path, OpenMode::kReadWriteDenyNone, true, Creation::kOpenOrCreate);
    if (code == 0 && !existed) guard.Made(path);
    if (code == 0) code = guard.Track(exportList);
    Bytes entry;
    put_u16le(entry, static_cast<std::uint16_t>(record));
    if (code == 0) code = guard.Append(exportList, entry);
    if (code == 0) code = exportList.Sync();
  }
  for (FileIndex f : {kTxt, kHdr, kToIdx, kIdx}) {
    if (code == 0) code = files_[f].Sync();
  }
  if (code == 0) code = guard.Rewrite(files_[kInfo], 0, info_.Encode());
  if (code == 0) code = files_[kInfo].Sync();
  if (code != 0) {
    info_ = infoBefore;
    header_ = headerBefore;
    return code;
  }
  guard.Commit();
  headerRecord = record;
  return 0;
}

}  // namespace talverin::msgbase
