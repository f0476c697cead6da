// EzycomArea: construction, opening and creating a board, and SaveMessage.
#include "msgbase/ezycom_area.hpp"

#include <cerrno>
#include <vector>

#include "common/bytes.hpp"
#include "common/datetime.hpp"
#include "common/fs.hpp"
#include "msgbase/area_id.hpp"
#include "msgbase/date_texts.hpp"
#include "msgbase/guarded_update.hpp"
#include "msgbase/name_crc.hpp"
#include "msgbase/region_lock.hpp"

namespace talverin::msgbase {

using namespace ezycom;

namespace {

constexpr char kCarriageReturn = 13;

// The draft's attribute word: the message attributes in its low byte, the
// network attributes in the next. Confirmation requests have no bit.
constexpr std::uint32_t kNetShift = 8;
constexpr FlagBits kFlags[] = {
    {DraftFlag::kLocal, kLocal},
    {DraftFlag::kReceived, kReceived},
    {DraftFlag::kPrivate, kPrivate},
    {DraftFlag::kKillSent, std::uint32_t{kKillSent} << kNetShift},
    {DraftFlag::kSent, std::uint32_t{kSent} << kNetShift},
    {DraftFlag::kAttach, std::uint32_t{kFileAttached} << kNetShift},
    {DraftFlag::kCrash, std::uint32_t{kCrash} << kNetShift},
    {DraftFlag::kFileReq, std::uint32_t{kFileRequest} << kNetShift},
    {DraftFlag::kReceiptReq, std::uint32_t{kReceiptRequest} << kNetShift},
    {DraftFlag::kIsReceipt, std::uint32_t{kIsReceipt} << kNetShift},
};

// The text has no limit: the header's 32-bit length holds a long detailed
// report whole.
constexpr DraftTraits kTraits{
    .flags = kFlags,
    .fromNameLength = Header::kNameRoom,
    .toNameLength = Header::kNameRoom,
    .subjectLength = Header::kSubjectRoom,
    .spillAt = kTextBlock,
};

std::uint16_t Code(std::int64_t negativeErrno) { return static_cast<std::uint16_t>(-negativeErrno); }

std::uint16_t CreateEmpty(const std::string& path) {
  AreaFile f;
  std::uint16_t code = f.Open(path, OpenMode::kReadWriteDenyNone, true, Creation::kOpenOrCreate);
  std::uint16_t closed = f.Close();
  return code != 0 ? code : closed;
}

// A shared file made in full before any other program can see it: the
// zeros are written to a file of its own name and linked into place only
// when complete, so a poster of another board never reads a count from a
// half-made file, nor has its count overwritten by the zeros.
std::uint16_t CreateZeroFilled(const std::string& directory, const std::string& path,
                               std::size_t size) {
  std::string temp = UniqueFileName(directory);
  if (temp.empty()) return EACCES;
  AreaFile f;
  std::uint16_t code = f.Open(temp, OpenMode::kReadWriteDenyNone, false, Creation::kNew);
  if (code != 0) return code;
  std::vector<char> zeros(size, 0);
  code = f.Write(zeros.data(), zeros.size());
  if (code == 0) code = f.Sync();
  std::uint16_t closed = f.Close();
  if (code == 0) code = closed;
  if (code == 0) {
    int r = Fs().RenameNoReplace(temp, path);
    // Another poster made it first: theirs stands.
    if (r < 0 && r != -EEXIST) code = Code(r);
  }
  Fs().Remove(temp);
  return code;
}

// A shared file of the base, opened for an update: kept closed (and the
// step skipped) when the file is not there, as the format allows; any
// other failure to open it fails the save.
std::uint16_t OpenShared(AreaFile& file, const std::string& path, bool& present) {
  present = PathExists(path);
  if (!present) return 0;
  return file.Open(path, OpenMode::kReadWriteDenyNone);
}

// Changes `size` bytes at an offset in place: they are read (bytes beyond
// the end of the file read as 0), changed by `change`, and only the bytes
// that differ are written, one at a time, so that a write that fails
// changes nothing of the value.
template <typename Change>
std::uint16_t RewriteInPlace(GuardedUpdate& update, AreaFile& file, std::int64_t offset,
                             std::size_t size, Change change) {
  std::string old(size, '\0');
  std::size_t got = 0;
  std::uint16_t code = file.Seek(offset);
  if (code == 0) code = file.ReadSome(old.data(), size, got);
  if (code != 0) return code;
  std::string now = old;
  change(now);
  for (std::size_t i = size; i-- > 0;) {
    if (now[i] == old[i]) continue;
    code = update.Rewrite(file, offset + static_cast<std::int64_t>(i), &now[i], 1);
    if (code != 0) return code;
  }
  return 0;
}

}  // namespace

EzycomArea::EzycomArea() : MsgDraft(kTraits) {}
EzycomArea::~EzycomArea() { Close(); }

void EzycomArea::SetPath(std::string_view path) {
  BoardArea area = EzycomBoardArea(path);
  board_ = area.board;
  baseDir_ = area.directory;
  areaDir_.clear();
}

bool EzycomArea::BoardValid() const { return board_ >= 1 && board_ <= kLastBoard; }

std::string EzycomArea::FindAreaDirectory() const {
  std::string dir = ResolveCase(baseDir_ + AreaDirectoryName(board_));
  FileStat st;
  if (Fs().Stat(dir, st) != 0 || !st.isDir) return {};
  return dir + "/";
}

std::string EzycomArea::BoardFile(const std::string& name) const { return ResolveCase(areaDir_ + name); }

std::string EzycomArea::SharedFile(std::string_view name) const {
  return ResolveCase(baseDir_ + std::string(name));
}

std::uint16_t EzycomArea::Open() {
  Close();
  error_ = 0;
  // A board beyond 999 would write into the files of the board named by
  // its first three digits.
  if (!BoardValid()) return error_ = kNoSuchBoard;
  areaDir_ = FindAreaDirectory();
  // The area directory is the sysop's to make; nothing is created without it.
  if (areaDir_.empty()) return error_ = ENOENT;
  if (!PathExists(areaDir_ + HeaderFileName(board_))) Create(0, 0);
  std::uint16_t code =
      headerFile_.Open(BoardFile(HeaderFileName(board_)), OpenMode::kReadWriteDenyNone, false);
  if (code == 0) code = textFile_.Open(BoardFile(TextFileName(board_)), OpenMode::kReadDenyNone, false);
  if (code != 0) Close();
  return error_ = code;
}

std::uint16_t EzycomArea::Close() {
  headerFile_.Close();
  textFile_.Close();
  return 0;
}

// The header file is made last: a poster of the same board that finds it
// (and so skips Create) finds every other file of the base in place too.
std::uint16_t EzycomArea::Create(std::uint16_t, std::uint16_t) {
  if (!BoardValid()) return kNoSuchBoard;
  if (areaDir_.empty()) areaDir_ = FindAreaDirectory();
  if (areaDir_.empty()) return ENOENT;
  if (!PathExists(SharedFile(kFastFile))) CreateEmpty(baseDir_ + std::string(kFastFile));
  if (!PathExists(SharedFile(kExportFile))) {
    CreateZeroFilled(baseDir_, baseDir_ + std::string(kExportFile), kExportFileSize);
  }
  if (!PathExists(SharedFile(kCountFile))) {
    CreateZeroFilled(baseDir_, baseDir_ + std::string(kCountFile), kCountFileSize);
  }
  std::uint16_t code = CreateEmpty(BoardFile(TextFileName(board_)));
  if (code != 0) return code;
  return CreateEmpty(BoardFile(HeaderFileName(board_)));
}

std::uint8_t EzycomArea::ExportBit() const {
  if (mailKind() == MailKind::kNet) return kNetPending;
  if (mailKind() == MailKind::kEcho) return kEchoPending;
  return 0;
}

void EzycomArea::SetEchoPending(bool on) {
  if (ExportBit() == 0) return;
  msg_.attributes = on ? (msg_.attributes | ExportBit()) : (msg_.attributes & ~std::uint32_t{ExportBit()});
}

bool EzycomArea::IsEchoPending() { return ExportBit() != 0 && (msg_.attributes & ExportBit()) != 0; }

Header EzycomArea::HeaderOfDraft() const {
  Header h = record_;
  h.replyTo = static_cast<std::uint16_t>(msg_.replyTo);
  h.firstReply = static_cast<std::uint16_t>(msg_.firstReply);
  h.dest = msg_.dest;
  h.orig = msg_.orig;
  h.cost = msg_.cost;
  h.attributes = static_cast<std::uint8_t>(msg_.attributes);
  h.netAttributes = static_cast<std::uint8_t>(msg_.attributes >> kNetShift);
  h.toName = msg_.toName;
  h.fromName = msg_.fromName;
  h.subject = msg_.subject;
  return h;
}

// ---- Saving -------------------------------------------------------------------

std::uint16_t EzycomArea::SaveMessage() {
  error_ = 0;
  if (!headerFile_.is_open()) return error_ = kNotOpen;
  std::int32_t number = 0;
  std::uint16_t code = spill_.error();
  if (code == 0) code = AppendMessage(number);
  if (code != 0) return error_ = code;
  number_ = number;
  return 0;
}

void EzycomArea::BeginMessage() {
  record_ = Header{};
  spill_.Discard();
}

std::uint16_t EzycomArea::AppendMessage(std::int32_t& number) {
  Header h = HeaderOfDraft();
  LocalTime t = TimeOfTexts(msg_.dateText, msg_.timeText);
  h.written = h.received =
      static_cast<std::uint32_t>(PackDateTime(t.year, t.month, t.day, t.hour, t.minute, 0));
  // The text, ended by a carriage return when its last line has none, and
  // a NUL.
  std::string end;
  if (!AtLineStart()) end += kCarriageReturn;
  end += '\0';
  const std::int64_t textLength = TextLength() + static_cast<std::int64_t>(end.size());
  h.textLength = static_cast<std::uint32_t>(textLength);

  // Declared before the locks and the update: the update undoes through
  // the files under the locks, then the locks go, then the files close.
  AreaFile writer, fast, exports, counts;
  RegionLock textLock{0, 0}, fastLock{0, 0}, countLock{CountOffset(board_), 2};
  if (writer.Open(BoardFile(TextFileName(board_)), OpenMode::kReadWriteDenyNone) != 0 ||
      textLock.Acquire(writer) != 0) {
    return kTextLocked;
  }
  GuardedUpdate update;
  std::int64_t textSize = writer.Size();
  std::int64_t headerSize = headerFile_.Size();
  if (textSize < 0) return Code(textSize);
  if (headerSize < 0) return Code(headerSize);
  // Appending after a torn record would shift every later message.
  if (headerSize % static_cast<std::int64_t>(Header::kSize) != 0) return kTornHeaders;
  if (textSize + textLength > INT32_MAX) return EFBIG;
  h.textOffset = static_cast<std::uint32_t>(textSize);

  // The text is on disk before the header that points into it.
  BlockWriter text([&](std::string_view bytes) { return update.Append(writer, bytes.data(), bytes.size()); });
  std::uint16_t code = spill_.Replay(BufferedText(), [&text](std::string_view block) { return text.Add(block); });
  if (code == 0) code = text.Add(end);
  if (code == 0) code = text.Finish();
  if (code == 0) code = update.Sync(writer);
  if (code != 0) return code;
  Bytes record = h.Encode();
  code = update.Append(headerFile_, record.data(), record.size());
  if (code == 0) code = update.Sync(headerFile_);
  if (code != 0) return code;
  number = static_cast<std::int32_t>(headerSize / static_cast<std::int64_t>(Header::kSize) + 1);

  bool present = false;
  if ((h.attributes & kReceived) == 0) {
    code = OpenShared(fast, SharedFile(kFastFile), present);
    // Posters of other boards append here too.
    if (code == 0 && present) code = fastLock.Acquire(fast);
    if (code == 0 && present) {
      Bytes r = FastRecord{UpperNameCrc(h.toName), board_, static_cast<std::uint16_t>(number)}.Encode();
      code = update.Append(fast, r.data(), r.size());
    }
    if (code != 0) return code;
  }
  if ((h.attributes & ExportBit()) != 0) {
    code = OpenShared(exports, SharedFile(kExportFile), present);
    if (code == 0 && present) {
      code = RewriteInPlace(update, exports, ExportOffset(board_), 1, [](std::string& flag) { flag[0] = 1; });
    }
    if (code != 0) return code;
  }
  // The count comes last: the board's messages are all in place when
  // another program reads it. Other Ezycom writers lock the board's two
  // bytes while they count.
  code = OpenShared(counts, SharedFile(kCountFile), present);
  if (code == 0 && present) code = countLock.Acquire(counts);
  if (code == 0 && present) {
    code = RewriteInPlace(update, counts, CountOffset(board_), 2, [](std::string& count) {
      auto n = static_cast<std::uint16_t>(get_u16le(count, 0) + 1);
      count[0] = static_cast<char>(n & 0xFF);
      count[1] = static_cast<char>(n >> 8);
    });
  }
  if (code != 0) return code;
  code = update.Commit();
  if (code != 0) return code;
  record_ = h;
  return 0;
}

std::int32_t EzycomArea::GetNumber() { return number_; }
std::uint16_t EzycomArea::GetBoard() { return board_; }

}  // namespace talverin::msgbase
