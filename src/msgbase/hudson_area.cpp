// HudsonArea: opening and creating the base, the lock, building a message
// and saving it.
#include "msgbase/hudson_area.hpp"

#include <cerrno>

#include "common/clock.hpp"
#include "common/fs.hpp"
#include "msgbase/area_id.hpp"

namespace talverin::msgbase {

using namespace hudson;

namespace {

// New files get these names; existing ones are found in any case.
constexpr const char* kNames[] = {"msgidx.bbs", "msgtoidx.bbs", "msgtxt.bbs", "msghdr.bbs",
                                  "msginfo.bbs"};
constexpr std::int64_t kRecordSizes[] = {HudsonIndex::kSize, HudsonToIndex::kSize,
                                         HudsonTextBlock::kSize, HudsonHeader::kSize,
                                         HudsonInfo::kSize};

// A base being created holds an empty msginfo.bbs for a moment before its
// creator has locked it; an opener that finds one waits this many times.
constexpr int kCreationWaits = 50;

constexpr std::uint16_t kMaxBoard = 200;

// "9:05" -> "09:05": padded on the left with "0" to `width` (or cut to
// it), then the separators put in their places.
std::string Padded(std::string_view text, std::size_t width, std::initializer_list<std::size_t> at,
                   char separator) {
  std::string r(text.substr(0, width));
  r.insert(0, width - r.size(), '0');
  for (std::size_t i : at) r[i] = separator;
  return r;
}

std::uint16_t Code(std::int64_t negativeErrno) { return static_cast<std::uint16_t>(-negativeErrno); }

// The draft's attribute word: the message attributes in the low byte, the
// network attributes in the high byte.
constexpr std::uint32_t Net(std::uint8_t bit) { return std::uint32_t{bit} << 8; }

constexpr FlagBits kFlags[] = {
    {DraftFlag::kLocal, kLocal},           {DraftFlag::kReceived, kReceived},
    {DraftFlag::kPrivate, kPrivate},       {DraftFlag::kKillSent, Net(kKillSent)},
    {DraftFlag::kSent, Net(kSent)},        {DraftFlag::kAttach, Net(kFileAttached)},
    {DraftFlag::kCrash, Net(kCrash)},      {DraftFlag::kReceiptReq, Net(kReceiptRequest)},
    {DraftFlag::kConfirmReq, Net(kAuditRequest)}, {DraftFlag::kIsReceipt, Net(kIsReceipt)},
    {DraftFlag::kFileReq, Net(kFileRequest)},
};

constexpr DraftTraits kTraits{
    .flags = kFlags,
    .fromNameLength = HudsonHeader::kNameRoom,
    .toNameLength = HudsonHeader::kNameRoom,
    .subjectLength = HudsonHeader::kSubjectRoom,
    .dateTextLength = HudsonHeader::kDateRoom,
    .timeTextLength = HudsonHeader::kTimeRoom,
    .spillAt = kTextBlock,
    .softReturnKeepsLineState = true,
};

}  // namespace

HudsonArea::HudsonArea() : MsgDraft(kTraits) {}
HudsonArea::~HudsonArea() { Close(); }

void HudsonArea::SetPath(std::string_view path) {
  BoardArea area = HudsonBoardArea(path);
  board_ = area.board;
  directory_ = area.directory;
}

std::string HudsonArea::PathOf(FileIndex file) const {
  return ResolveCase(directory_ + kNames[file]);
}

// ---- Opening and creating ---------------------------------------------------

std::uint16_t HudsonArea::Open() {
  error_ = 0;
  if (open_) return error_ = ReadInfo();
  // Board 0 would raise the total instead of a board's counter, a board
  // above 200 would write behind the counters record.
  if (board_ < 1 || board_ > kMaxBoard) return error_ = kNoSuchBoard;

  bool created = false;
  if (!PathExists(PathOf(kInfo))) {
    for (FileIndex f : {kIdx, kToIdx, kTxt, kHdr}) {
      if (PathExists(PathOf(f))) return error_ = kInconsistent;
    }
    std::uint16_t code = CreateBase(/*keepLock=*/true);
    // EEXIST: another program made the base in the meantime.
    if (code != 0 && code != EEXIST) return error_ = code;
    created = code == 0;
  }
  std::uint16_t code = created ? kInconsistent : OpenFiles();
  if (code == kInconsistent) {
    // Writers change the files only under the lock: a poster in the middle
    // of its appends, or a program still making the base, shows as an
    // inconsistent base until it lets go. So look again under the lock.
    if (!created) CloseFiles();
    code = OpenUnderLock();
  }
  if (code != 0) {
    CloseFiles();
    return error_ = code;
  }
  open_ = true;
  return 0;
}

std::uint16_t HudsonArea::OpenFiles() {
  for (FileIndex f : {kIdx, kToIdx, kTxt, kHdr, kInfo}) {
    if (files_[f].is_open()) continue;
    std::string path = PathOf(f);
    if (!PathExists(path)) return kInconsistent;
    std::uint16_t code = files_[f].Open(path, OpenMode::kReadWriteDenyNone);
    if (code != 0) return code;
  }
  std::uint16_t code = CheckCounts();
  if (code != 0) return code;
  return ReadInfo();
}

std::uint16_t HudsonArea::OpenUnderLock() {
  AreaFile& info = files_[kInfo];
  for (int wait = 0;; ++wait) {
    if (!info.is_open()) {
      std::uint16_t code = info.Open(PathOf(kInfo), OpenMode::kReadWriteDenyNone);
      if (code != 0) return code;
      if (lock_.Acquire(info) != 0) return kNotLocked;
    }
    // The maker of a new base locks its empty msginfo.bbs a moment after
    // creating it.
    if (info.Size() != 0 || wait == kCreationWaits) break;
    lock_.Release();
    info.Close();
    TheClock().SleepMs(kLockPauseMs);
  }
  std::uint16_t code = OpenFiles();
  std::uint16_t unlocked = lock_.Release();
  return code != 0 ? code : unlocked;
}

void HudsonArea::CloseFiles() {
  lock_.Abandon();
  for (AreaFile& f : files_) f.Close();
}

std::uint16_t HudsonArea::CheckCounts() {
  std::int64_t sizes[kFileCount];
  for (int f = 0; f < kFileCount; ++f) {
    sizes[f] = files_[f].Size();
    if (sizes[f] < 0) return Code(sizes[f]);
  }
  if (sizes[kInfo] != static_cast<std::int64_t>(HudsonInfo::kSize)) return kInconsistent;
  std::int64_t headers = sizes[kHdr] / kRecordSizes[kHdr];
  if (sizes[kIdx] / kRecordSizes[kIdx] != headers) return kInconsistent;
  if (sizes[kToIdx] / kRecordSizes[kToIdx] != headers) return kInconsistent;
  return 0;
}

std::uint16_t HudsonArea::Create(std::uint16_t, std::uint16_t) {
  if (open_) return EEXIST;
  for (int f = 0; f < kFileCount; ++f) {
    if (PathExists(PathOf(static_cast<FileIndex>(f)))) return EEXIST;
  }
  return CreateBase(/*keepLock=*/false);
}

// msginfo.bbs is made first and locked at once; the four record files
// follow empty, then the counters record with lowest number 1. Whatever
// fails, the files made so far are removed again.
std::uint16_t HudsonArea::CreateBase(bool keepLock) {
  AreaFile& info = files_[kInfo];
  std::vector<std::string> made;
  std::uint16_t code = info.Open(directory_ + kNames[kInfo], OpenMode::kReadWriteDenyNone, true,
                                 Creation::kNew);
  if (code != 0) return code;
  made.push_back(info.path());
  code = lock_.Acquire(info) == 0 ? 0 : kNotLocked;
  for (FileIndex f : {kIdx, kToIdx, kTxt, kHdr}) {
    if (code != 0) break;
    AreaFile file;
    code = file.Open(directory_ + kNames[f], OpenMode::kReadWriteDenyNone, true, Creation::kNew);
    if (code != 0) break;
    made.push_back(file.path());
    code = file.Sync();
    if (code == 0) code = file.Close();
  }
  if (code == 0) {
    HudsonInfo empty;
    empty.lowest = 1;
    Bytes b = empty.Encode();
    code = info.WriteAt(0, b.data(), b.size());
  }
  if (code == 0) code = info.Sync();
  if (code == 0) {
    int r = Fs().SyncDir(directory_.empty() ? "." : directory_);
    if (r < 0) code = Code(r);
  }
  if (code != 0) {
    lock_.Abandon();
    info.Close();
    for (const std::string& path : made) Fs().Remove(path);
    return code;
  }
  if (!keepLock) {
    lock_.Release();
    return info.Close();
  }
  return 0;
}

std::uint16_t HudsonArea::Close() {
  if (!open_) return 0;
  std::uint16_t first = 0;
  // Closing the files also ends a lock still held.
  lock_.Abandon();
  for (AreaFile& f : files_) {
    std::uint16_t code = f.Close();
    if (first == 0) first = code;
  }
  open_ = false;
  return first;
}

// ---- The lock and the counters ----------------------------------------------

std::uint16_t HudsonArea::ReadInfo() {
  char buf[HudsonInfo::kSize];
  std::uint16_t code = files_[kInfo].ReadAt(0, buf, sizeof buf, true);
  if (code != 0) return kInfoUnreadable;
  info_ = HudsonInfo::Decode({buf, sizeof buf});
  return 0;
}

std::uint16_t HudsonArea::WriteInfo() {
  Bytes b = info_.Encode();
  return files_[kInfo].WriteAt(0, b.data(), b.size(), true);
}

bool HudsonArea::Lock() {
  if (!open_) return false;
  if (lock_.held()) return true;
  if (lock_.Acquire(files_[kInfo]) != 0) return false;
  if (ReadInfo() == 0) return true;
  lock_.Release();
  return false;
}

bool HudsonArea::Unlock() {
  if (!lock_.held()) return false;
  std::uint16_t written = WriteInfo();
  std::uint16_t unlocked = lock_.Release();
  return written == 0 && unlocked == 0;
}

// ---- Building a message -----------------------------------------------------

void HudsonArea::BeginMessage() {
  spill_.Discard();
  msg_.timeText = "00:00";
  msg_.dateText = "00-00-00";
  msg_.toName = msg_.fromName = msg_.subject = "* Blank *";
  exportMark_ = false;
  current_ = HudsonHeader{};
}

void HudsonArea::OnAddressSet(AddressSide side) {
  bool dest = side == AddressSide::kDest;
  std::uint16_t point = dest ? msg_.dest.point : msg_.orig.point;
  if (point != 0) PutControlLine((dest ? "TOPT " : "FMPT ") + std::to_string(point));
}

void HudsonArea::SetDateText(std::string_view date) { MsgDraft::SetDateText(Padded(date, 8, {2, 5}, '-')); }
void HudsonArea::SetTimeText(std::string_view time) { MsgDraft::SetTimeText(Padded(time, 5, {2}, ':')); }
void HudsonArea::SetEchoPending(bool on) { exportMark_ = on; }

void HudsonArea::SetMessageBits(std::uint8_t bits, bool on) {
  msg_.attributes = on ? msg_.attributes | bits : msg_.attributes & ~std::uint32_t{bits};
}

HudsonHeader HudsonArea::HeaderOfDraft() const {
  HudsonHeader h = current_;
  h.replyTo = static_cast<std::uint16_t>(msg_.replyTo);
  h.nextReply = static_cast<std::uint16_t>(msg_.firstReply);
  h.destNet = msg_.dest.net;
  h.destNode = msg_.dest.node;
  h.origNet = msg_.orig.net;
  h.origNode = msg_.orig.node;
  h.destZone = static_cast<std::uint8_t>(msg_.dest.zone);
  h.origZone = static_cast<std::uint8_t>(msg_.orig.zone);
  h.cost = msg_.cost;
  h.msgAttr = static_cast<std::uint8_t>(msg_.attributes);
  h.netAttr = static_cast<std::uint8_t>(msg_.attributes >> 8);
  h.time = msg_.timeText;
  h.date = msg_.dateText;
  h.to = msg_.toName;
  h.from = msg_.fromName;
  h.subject = msg_.subject;
  return h;
}

}  // namespace talverin::msgbase
