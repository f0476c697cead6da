// HudsonArea: the reading side (finding the board's messages through the
// index, headers with their text, rewriting a header, last-read pointers).
#include <algorithm>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "msgbase/file_access.hpp"
#include "msgbase/guarded_update.hpp"
#include "msgbase/hudson_area.hpp"
#include "msgbase/number_text.hpp"

namespace talverin::msgbase {

using namespace hudson;

namespace {

// The index is read in pieces of this many records.
constexpr std::int64_t kIndexPiece = 250;
constexpr char kCarriageReturn = 13;

// Both sides of a receiver comparison pass through here, so case and surrounding blanks never
// decide a match.
std::string Folded(std::string_view name) { return UpperCase(Trim(name)); }

// The point of a "\1TOPT n" or "\1FMPT n" line at the start of `line`.
bool PointLine(std::string_view line, std::string_view tag, std::uint16_t& point) {
  // The control byte is character 0 and the tag with its blank fills 1 to 5, so six characters are
  // the least that can match and substr(6) stays in range. "\1TOPT 12" leaves "12" for the number.
  if (line.size() < 6 || line[0] != 1 || line.substr(1, 5) != tag) return false;
  return ReadWord(Trim(line.substr(6)), point);
}

}  // namespace

// Asks the file for its size on each call, so records appended by other programs count at once.
// The division drops an incomplete record at the end; a closed area or a failed size query gives
// 0.
std::int64_t HudsonArea::RecordCount() {
  std::int64_t size = open_ ? files_[kIdx].Size() : -1;
  return size < 0 ? 0 : size / static_cast<std::int64_t>(HudsonIndex::kSize);
}

// False means either nothing at `first` or a failed read; `out` is then empty. The last piece may
// be short: with 600 records, first = 500 yields 100.
bool HudsonArea::ReadIndexRecords(std::int64_t first, std::vector<HudsonIndex>& out) {
  out.clear();
  std::int64_t count = std::min(kIndexPiece, RecordCount() - first);
  if (first < 0 || count <= 0) return false;
  std::string buf(static_cast<std::size_t>(count) * HudsonIndex::kSize, '\0');
  if (files_[kIdx].ReadAt(first * static_cast<std::int64_t>(HudsonIndex::kSize), buf.data(),
                          buf.size(), true) != 0) {
    return false;
  }
  for (std::size_t at = 0; at < buf.size(); at += HudsonIndex::kSize) {
    out.push_back(HudsonIndex::Decode(std::string_view(buf).substr(at, HudsonIndex::kSize)));
  }
  return true;
}

// Returns a record position, not a message number. `atLeast` applies only to the forward search.
std::int64_t HudsonArea::FindRecord(std::int64_t from, bool forward, std::int32_t atLeast) {
  std::vector<HudsonIndex> piece;
  std::int64_t count = RecordCount();
  if (forward) {
    for (std::int64_t first = std::max<std::int64_t>(from, 0); first < count; first += kIndexPiece) {
      if (!ReadIndexRecords(first, piece)) return -1;
      for (std::size_t i = 0; i < piece.size(); ++i) {
        const HudsonIndex& x = piece[i];
        if (x.board == board_ && x.number != HudsonIndex::kDeletedNumber && x.number >= atLeast) {
          return first + static_cast<std::int64_t>(i);
        }
      }
    }
    return -1;
  }
  // `last` is the inclusive end of each piece. From 600 with enough records, the pieces are 351 to
  // 600, 101 to 350 and 0 to 100. The lowest read may bring in records above `last`; the inner
  // loop starts below them.
  for (std::int64_t last = std::min(from, count - 1); last >= 0; last -= kIndexPiece) {
    std::int64_t first = std::max<std::int64_t>(0, last - kIndexPiece + 1);
    if (!ReadIndexRecords(first, piece)) return -1;
    for (std::int64_t r = last; r >= first; --r) {
      const HudsonIndex& x = piece[static_cast<std::size_t>(r - first)];
      if (x.board == board_ && x.number != HudsonIndex::kDeletedNumber) return r;
    }
  }
  return -1;
}

// Takes the first match in file order, which need not be the smallest number that qualifies. A
// failed seek leaves the position where it was.
void HudsonArea::SeekFrom(std::int32_t number) {
  std::int64_t r = FindRecord(0, true, number);
  seekOk_ = r >= 0;
  if (seekOk_) position_ = static_cast<std::int32_t>(r);
}

// The initial position of -1 makes the first call start at record 0.
void HudsonArea::SeekNext() {
  std::int64_t r = FindRecord(position_ + 1, true, 0);
  seekOk_ = r >= 0;
  if (seekOk_) position_ = static_cast<std::int32_t>(r);
}

void HudsonArea::SeekPrevious() {
  // Nothing lies before record 0 or the initial -1, so the seek fails there without reading the
  // index.
  std::int64_t r = position_ > 0 ? FindRecord(position_ - 1, false, 0) : -1;
  seekOk_ = r >= 0;
  if (seekOk_) position_ = static_cast<std::int32_t>(r);
}

bool HudsonArea::SeekOk() { return seekOk_; }

// Record i of the index and record i of the receiver file describe the same message: the index
// supplies board and deletion, the other the name. Both pieces must therefore start at the same
// record and have the same length.
std::int64_t HudsonArea::FindReceiver(std::int64_t from) {
  std::int64_t count = RecordCount();
  std::vector<HudsonIndex> piece;
  for (std::int64_t first = std::max<std::int64_t>(from, 0); first < count; first += kIndexPiece) {
    if (!ReadIndexRecords(first, piece)) return -1;
    std::string names(piece.size() * HudsonToIndex::kSize, '\0');
    if (files_[kToIdx].ReadAt(first * static_cast<std::int64_t>(HudsonToIndex::kSize), names.data(),
                              names.size(), true) != 0) {
      return -1;
    }
    for (std::size_t i = 0; i < piece.size(); ++i) {
      if (piece[i].board != board_ || piece[i].number == HudsonIndex::kDeletedNumber) continue;
      std::string to = Folded(
          HudsonToIndex::Decode(std::string_view(names).substr(i * HudsonToIndex::kSize)).to);
      // Without the check for an empty alias, a search without one would match records whose
      // receiver is blank.
      if (to == findName_ || (!findAlias_.empty() && to == findAlias_)) {
        return first + static_cast<std::int64_t>(i);
      }
    }
  }
  return -1;
}

// Keeps the folded names for FindToNext, which must follow this call. The position is shared with
// the Seek methods, so a seek in between changes where FindToNext goes on.
void HudsonArea::FindToFirst(std::string_view name, std::string_view alias) {
  findName_ = Folded(name);
  findAlias_ = Folded(alias);
  std::int64_t r = FindReceiver(0);
  findOk_ = r >= 0;
  if (findOk_) position_ = static_cast<std::int32_t>(r);
}

void HudsonArea::FindToNext() {
  std::int64_t r = FindReceiver(position_ + 1);
  findOk_ = r >= 0;
  if (findOk_) position_ = static_cast<std::int32_t>(r);
}

bool HudsonArea::FindToOk() { return findOk_; }

void HudsonArea::DraftOfHeader(const HudsonHeader& header, std::string text) {
  ClearDraft();
  // HeaderOfDraft starts from this copy, so what the draft has no field for, such as number, board
  // and text blocks, survives a rewrite.
  current_ = header;
  msg_.dest = {header.destZone, header.destNet, header.destNode, 0};
  msg_.orig = {header.origZone, header.origNet, header.origNode, 0};
  msg_.fromName = header.from;
  msg_.toName = header.to;
  msg_.subject = header.subject;
  msg_.dateText = header.date;
  msg_.timeText = header.time;
  msg_.replyTo = header.replyTo;
  msg_.firstReply = header.nextReply;
  msg_.cost = header.cost;
  // HeaderOfDraft splits this word again: msgAttr 0x01 and netAttr 0x02 become 0x0201 here.
  msg_.attributes = header.msgAttr | (std::uint32_t{header.netAttr} << 8);
  // The points are in the control lines at the start of the text.
  std::size_t at = 0;
  // Ends at the first line without a leading control byte, so a similar line further down in the
  // text is not taken for a point. In "\1TOPT 5\rHello" the line ends at 7, and the "H" at 8 stops
  // the loop.
  while (at < text.size() && text[at] == 1) {
    std::size_t end = text.find(kCarriageReturn, at);
    std::string_view line = std::string_view(text).substr(at, end == std::string::npos ? end : end - at);
    if (!PointLine(line, "TOPT ", msg_.dest.point)) PointLine(line, "FMPT ", msg_.orig.point);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // Has to come last: the views above point into `text`, which is given away here.
  LoadText(std::move(text));
}

// The header at the position and all of its text blocks.
void HudsonArea::ReadHeader() {
  error_ = 0;
  char buf[HudsonHeader::kSize];
  if (!open_ || position_ < 0 ||
      files_[kHdr].ReadAt(static_cast<std::int64_t>(position_) * HudsonHeader::kSize, buf, sizeof buf,
                          true) != 0) {
    error_ = kBadPosition;
    // An empty draft replaces the former message, so its number and text cannot be mistaken for
    // those of the failed position.
    DraftOfHeader({}, {});
    return;
  }
  HudsonHeader header = HudsonHeader::Decode({buf, sizeof buf});
  std::size_t want = static_cast<std::size_t>(header.blockCount) * HudsonTextBlock::kSize;
  std::string blocks(want, '\0');
  std::size_t got = 0;
  std::uint16_t code = files_[kTxt].Seek(static_cast<std::int64_t>(header.firstBlock) * HudsonTextBlock::kSize);
  if (code == 0) code = files_[kTxt].ReadSome(blocks.data(), blocks.size(), got, true);
  // Only whole blocks are decoded. If two and a half of three arrive, two are kept, the error is
  // set, and the draft still gets the header and the shortened text.
  blocks.resize(got - got % HudsonTextBlock::kSize);
  if (code != 0 || blocks.size() < want) error_ = kShortText;
  DraftOfHeader(header, DecodeText(blocks));
}

// A seek moves only position_; number, board and attributes remain those of the draft until
// ReadHeader loads the record.
std::int32_t HudsonArea::GetNumber() { return current_.number; }
bool HudsonArea::MessageDeleted() { return msg_.attributes & kDeleted; }
bool HudsonArea::IsEchoPending() { return msg_.attributes & (kNetPending | kEchoPending); }
std::int32_t HudsonArea::GetPosition() { return position_; }
// Takes any value unchecked; ReadHeader and RewriteHeader report kBadPosition when no record is
// there.
void HudsonArea::SetPosition(std::int32_t position) { position_ = position; }
// Comes from the counters in memory, which Open and Lock refresh, and covers the whole base rather
// than one board.
std::int32_t HudsonArea::HighestNumber() { return info_.highest; }
std::uint16_t HudsonArea::GetBoard() { return current_.board; }

std::int32_t HudsonArea::MessageCount() {
  if (board_ < 1 || board_ > kBoards) return 0;
  return info_.active[board_ - 1];
}

// The header, the receiver record and the index record of the current
// message, in place and under the lock, all or none. A deleted message
// leaves the board's counters.
void HudsonArea::RewriteHeader() {
  // The draft must belong to the record at position_, so ReadHeader comes before any change: the
  // whole header is written from the draft, not just the altered fields.
  error_ = 0;
  if (!open_ || position_ < 0 || position_ >= RecordCount()) {
    error_ = kBadPosition;
    return;
  }
  // A lock the caller already holds stays held afterwards. Taking it here also rereads the
  // counters, so the new counts build on those on disk.
  bool tookLock = !lock_.held();
  if (tookLock && !Lock()) {
    error_ = kNotLocked;
    return;
  }
  char old[1];
  std::int64_t r = position_;
  // The old state comes from the disk because DeleteMessage has already set the bit in the draft.
  // This keeps a second deletion from lowering the counters again.
  bool wasDeleted = files_[kHdr].ReadAt(r * HudsonHeader::kSize + 24, old, 1, true) == 0 &&
                    (static_cast<std::uint8_t>(old[0]) & kDeleted);
  HudsonHeader header = HeaderOfDraft();
  bool deleted = header.msgAttr & kDeleted;
  // Only the receiver record gets the substitute; the header keeps the real name. A received
  // message thus no longer turns up in a search for its receiver.
  std::string to = deleted                       ? "* Deleted *"
                   : header.msgAttr & kReceived ? "* Received *"
                                                : header.to;
  Bytes h = header.Encode();
  Bytes t = HudsonToIndex{to}.Encode();
  Bytes x = HudsonIndex{deleted ? HudsonIndex::kDeletedNumber : header.number, header.board}.Encode();
  HudsonInfo info = info_;
  // Uses the header's own board, since SetPosition can lead to another board's message. A total of
  // 120 with 8 on the board becomes 119 and 7; a counter at 0 stays there instead of wrapping.
  if (deleted && !wasDeleted && header.board >= 1 && header.board <= kBoards) {
    if (info.total > 0) --info.total;
    if (info.active[header.board - 1] > 0) --info.active[header.board - 1];
  }
  Bytes counters = info.Encode();
  GuardedUpdate update;
  std::uint16_t code = update.Rewrite(files_[kHdr], r * HudsonHeader::kSize, h.data(), h.size());
  if (code == 0) code = update.Rewrite(files_[kToIdx], r * HudsonToIndex::kSize, t.data(), t.size());
  if (code == 0) code = update.Rewrite(files_[kIdx], r * HudsonIndex::kSize, x.data(), x.size());
  if (code == 0) code = update.Rewrite(files_[kInfo], 0, counters.data(), counters.size());
  if (code == 0) code = update.Commit();
  // Unlock writes info_ to disk, so a caller holding the lock would otherwise restore the old
  // counts.
  if (code == 0) info_ = info;
  if (tookLock) lock_.Release();
  error_ = code;
}

void HudsonArea::DeleteMessage() {
  msg_.attributes |= kDeleted;
  RewriteHeader();
}

// One record of 200 words per user, one word per board.
std::string HudsonArea::LastReadPath() const { return ResolveCase(directory_ + "lastread.bbs"); }

std::int32_t HudsonArea::ReadLastRead(std::uint16_t user) {
  if (board_ < 1 || board_ > kBoards) return 0;
  char b[2];
  // Boards count from 1, words from 0: user 3 on board 5 is at 3 * 400 + 8 = 1208.
  std::int64_t at = static_cast<std::int64_t>(user) * kBoards * 2 + (board_ - 1) * 2;
  // A failed read answers 0, the same as a stored 0, and leaves error_ alone.
  if (ReadFileAt(LastReadPath(), at, b, 2) != 0) return 0;
  return get_u16le({b, 2}, 0);
}

void HudsonArea::WriteLastRead(std::uint16_t user, std::int32_t value) {
  if (board_ < 1 || board_ > kBoards) return;
  Bytes b;
  // The file holds 16-bit words, so only the low 16 bits are stored: 70000 would come back as
  // 4464.
  put_u16le(b, static_cast<std::uint16_t>(value));
  std::int64_t at = static_cast<std::int64_t>(user) * kBoards * 2 + (board_ - 1) * 2;
  error_ = WriteFileAt(LastReadPath(), at, b.data(), b.size());
}

}  // namespace talverin::msgbase
