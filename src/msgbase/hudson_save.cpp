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

}  // namespace

std::uint16_t HudsonArea::SaveMessage() {
  error_ = 0;
  if (!open_) return error_ = EBADF;
  if (!AtLineStart()) PutChar(kCarriageReturn);
  if (spill_.error() != 0) return error_ = spill_.error();
  switch (mailKind()) {
    case MailKind::kNormal:
      SetMessageBits(kNetPending | kNetmail | kEchoPending, false);
      break;
    case MailKind::kEcho:
      SetMessageBits(kNetPending | kNetmail, false);
      if (exportMark_) SetMessageBits(kEchoPending, true);
      break;
    case MailKind::kNet:
      SetMessageBits(kEchoPending, false);
      SetMessageBits(kNetmail, true);
      if (exportMark_) SetMessageBits(kNetPending, true);
      break;
  }

  bool tookLock = !lock_.held();
  if (tookLock && !Lock()) return error_ = kNotLocked;
  std::int64_t record = -1;
  std::uint16_t code = AppendMessage(record);
  // The counters are on disk already: releasing the lock only unlocks, and
  // a failed save lets go of the lock it took as well. A lock that will
  // not go does not undo a message that is in the base (reporting it as
  // failed would have the sysop post it twice); closing the files ends it.
  if (tookLock) lock_.Release();
  if (code != 0) return error_ = code;
  position_ = static_cast<std::int32_t>(record);
  return 0;
}

// The text blocks go first, and every record file is on disk before the
// counters that count its records are raised.
std::uint16_t HudsonArea::AppendMessage(std::int64_t& headerRecord) {
  std::uint16_t code = CheckCounts();
  if (code != 0) return code;
  if (info_.highest == 0xFFFF) return kNoNumberLeft;
  std::int64_t textSize = files_[kTxt].Size();
  std::int64_t headerSize = files_[kHdr].Size();
  if (textSize < 0) return Code(textSize);
  if (headerSize < 0) return Code(headerSize);
  std::int64_t firstBlock = textSize / HudsonTextBlock::kSize;
  std::int64_t blocks = static_cast<std::int64_t>(BlocksFor(static_cast<std::size_t>(TextLength())));
  if (firstBlock + blocks > kMaxTextBlocks) return kTextFull;

  HudsonInfo info = info_;
  HudsonHeader header = HeaderOfDraft();
  header.firstBlock = static_cast<std::uint16_t>(firstBlock);
  header.blockCount = static_cast<std::uint16_t>(blocks);
  header.board = static_cast<std::uint8_t>(board_);
  header.number = ++info.highest;
  ++info.total;
  ++info.active[board_ - 1];
  std::int64_t record = headerSize / HudsonHeader::kSize;

  AreaFile exportList;
  GuardedUpdate update;
  auto append = [&update](AreaFile& file, const Bytes& bytes) {
    std::uint16_t c = update.Append(file, bytes.data(), bytes.size());
    return c != 0 ? c : update.Sync(file);
  };
  code = AppendText(update);
  if (code == 0) code = append(files_[kHdr], header.Encode());
  if (code == 0) code = append(files_[kToIdx], HudsonToIndex{header.to}.Encode());
  if (code == 0) code = append(files_[kIdx], HudsonIndex{header.number, header.board}.Encode());
  bool exported = exportMark_ && (mailKind() == MailKind::kEcho || mailKind() == MailKind::kNet);
  if (code == 0 && exported) {
    std::string path =
        ResolveCase(directory_ + (mailKind() == MailKind::kEcho ? "echomail.bbs" : "netmail.bbs"));
    bool existed = PathExists(path);
    code = exportList.Open(path, OpenMode::kReadWriteDenyNone, true, Creation::kOpenOrCreate);
    if (code == 0 && !existed) update.AddNewFile(path);
    Bytes entry;
    put_u16le(entry, static_cast<std::uint16_t>(record));
    if (code == 0) code = append(exportList, entry);
  }
  if (code == 0) {
    Bytes counters = info.Encode();
    code = update.Rewrite(files_[kInfo], 0, counters.data(), counters.size());
  }
  if (code == 0) code = update.Commit();
  if (code != 0) return code;
  info_ = info;
  current_ = header;
  headerRecord = record;
  return 0;
}

// Whole blocks as the text comes, the last (or only, empty) block at the
// end: the bytes EncodeText gives for the text in one piece.
std::uint16_t HudsonArea::AppendText(GuardedUpdate& update) {
  AreaFile& file = files_[kTxt];
  BlockWriter blocks([&](std::string_view bytes) { return update.Append(file, bytes.data(), bytes.size()); });
  std::string pending;
  bool any = false;
  auto put = [&](std::string_view text) {
    any = true;
    return blocks.Add(as_view(EncodeText(text)));
  };
  std::uint16_t code = spill_.Replay(BufferedText(), [&](std::string_view block) {
    pending.append(block);
    const std::size_t whole = pending.size() - pending.size() % HudsonTextBlock::kRoom;
    if (whole == 0) return std::uint16_t{0};
    std::uint16_t c = put(std::string_view(pending).substr(0, whole));
    pending.erase(0, whole);
    return c;
  });
  if (code == 0 && (!pending.empty() || !any)) code = put(pending);
  if (code == 0) code = blocks.Finish();
  return code != 0 ? code : update.Sync(file);
}

}  // namespace talverin::msgbase
