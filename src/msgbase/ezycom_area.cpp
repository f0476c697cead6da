// EzycomArea: construction, opening and creating a board, the message being
// built and SaveMessage.
#include "msgbase/ezycom_area.hpp"

#include <cerrno>
#include <vector>

#include "common/bytes.hpp"
#include "common/datetime.hpp"
#include "common/fs.hpp"
#include "msgbase/area_id.hpp"
#include "msgbase/date_texts.hpp"
#include "msgbase/name_crc.hpp"

namespace talverin::msgbase {

using namespace ezycom;

namespace {

constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;

void SetBit(std::uint8_t& field, std::uint8_t bit, bool on) {
  field = on ? static_cast<std::uint8_t>(field | bit) : static_cast<std::uint8_t>(field & ~bit);
}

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
    if (r < 0 && r != -EEXIST) code = static_cast<std::uint16_t>(-r);
  }
  Fs().Remove(temp);
  return code;
}

// Undoes a save that did not complete: every file appended to is cut back
// to its size when the guard was taken, every region rewritten gets its old
// bytes back. The files must stay open until the guard is gone.
class SaveGuard {
 public:
  SaveGuard() = default;
  SaveGuard(const SaveGuard&) = delete;
  SaveGuard& operator=(const SaveGuard&) = delete;
  ~SaveGuard() {
    if (committed_) return;
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
      if (it->cutTo >= 0) {
        it->file->Truncate(it->cutTo);
      } else {
        it->file->WriteAt(it->offset, it->old.data(), it->old.size());
      }
      it->file->Sync();
    }
  }
  void Appending(AreaFile& file, std::int64_t size) { undo_.push_back({&file, size, 0, {}}); }
  void Rewriting(AreaFile& file, std::int64_t offset, std::string old) {
    undo_.push_back({&file, -1, offset, std::move(old)});
  }
  void Commit() { committed_ = true; }

 private:
  struct Undo {
    AreaFile* file;
    std::int64_t cutTo;  // -1: a rewritten region
    std::int64_t offset;
    std::string old;
  };
  std::vector<Undo> undo_;
  bool committed_ = false;
};

// Changes `size` bytes at an offset in place: they are read (bytes beyond
// the end of the file read as 0), changed by `change`, and only the bytes
// that differ are written, one at a time, so that a write that fails leaves
// the value as it was. The guard puts the old bytes back, or cuts the file
// back when it was shorter.
template <typename Change>
std::uint16_t RewriteBytes(SaveGuard& guard, AreaFile& file, std::int64_t offset, Change change,
                           std::size_t size) {
  std::int64_t fileSize = file.Size();
  if (fileSize < 0) return static_cast<std::uint16_t>(-fileSize);
  std::string old(size, '\0');
  std::size_t got = 0;
  std::uint16_t code = file.Seek(offset);
  if (code == 0) code = file.ReadSome(old.data(), size, got);
  if (code != 0) return code;
  std::string now = old;
  change(now);
  if (fileSize < offset + static_cast<std::int64_t>(size)) {
    guard.Appending(file, fileSize);
  } else {
    guard.Rewriting(file, offset, old);
  }
  for (std::size_t i = size; i-- > 0;) {
    if (now[i] == old[i]) continue;
    code = file.WriteAt(offset + static_cast<std::int64_t>(i), &now[i], 1);
    if (code != 0) return code;
  }
  return file.Sync();
}

}  // namespace

EzycomArea::EzycomArea() = default;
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
  if (Fs().Stat(dir, st) != 0 || !st.is_dir) return {};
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

// ---- The message being built ------------------------------------------------

void EzycomArea::StartMessage() {
  header_ = Header{};
  text_.clear();
  atLineStart_ = true;
  dateText_.clear();
  timeText_.clear();
  readText_.clear();
  readPos_ = 0;
}

void EzycomArea::SetDestAddr(const NodeAddress& address) { header_.dest = address; }
void EzycomArea::SetOrigAddr(const NodeAddress& address) { header_.orig = address; }
void EzycomArea::SetFromName(std::string_view name) {
  header_.fromName = std::string(name.substr(0, Header::kNameRoom));
}
void EzycomArea::SetToName(std::string_view name) {
  header_.toName = std::string(name.substr(0, Header::kNameRoom));
}
void EzycomArea::SetSubject(std::string_view subject) {
  header_.subject = std::string(subject.substr(0, Header::kSubjectRoom));
}
void EzycomArea::SetCostValue(std::uint16_t cost) { header_.cost = cost; }
void EzycomArea::SetReplyTo(std::int32_t number) {
  header_.replyTo = static_cast<std::uint16_t>(number);
}
void EzycomArea::SetFirstReply(std::int32_t number) {
  header_.firstReply = static_cast<std::uint16_t>(number);
}
void EzycomArea::SetDateText(std::string_view date) { dateText_ = std::string(date.substr(0, 8)); }
void EzycomArea::SetTimeText(std::string_view time) { timeText_ = std::string(time.substr(0, 5)); }

void EzycomArea::SetLocalFlag(bool on) { SetBit(header_.attributes, kLocal, on); }
void EzycomArea::SetReceivedFlag(bool on) { SetBit(header_.attributes, kReceived, on); }
void EzycomArea::SetPrivateFlag(bool on) { SetBit(header_.attributes, kPrivate, on); }
void EzycomArea::SetCrashFlag(bool on) { SetBit(header_.netAttributes, kCrash, on); }
void EzycomArea::SetKillSentFlag(bool on) { SetBit(header_.netAttributes, kKillSent, on); }
void EzycomArea::SetSentFlag(bool on) { SetBit(header_.netAttributes, kSent, on); }
void EzycomArea::SetAttachFlag(bool on) { SetBit(header_.netAttributes, kFileAttached, on); }
void EzycomArea::SetReceiptReqFlag(bool on) { SetBit(header_.netAttributes, kReceiptRequest, on); }
void EzycomArea::SetConfirmReqFlag(bool) {}
void EzycomArea::SetIsReceiptFlag(bool on) { SetBit(header_.netAttributes, kIsReceipt, on); }
void EzycomArea::SetFileReqFlag(bool on) { SetBit(header_.netAttributes, kFileRequest, on); }

void EzycomArea::SetMailKind(MailKind kind) { kind_ = kind; }

std::uint8_t EzycomArea::ExportBit() const {
  if (kind_ == MailKind::kNet) return kNetPending;
  if (kind_ == MailKind::kEcho) return kEchoPending;
  return 0;
}

void EzycomArea::SetEchoPending(bool on) {
  if (ExportBit() != 0) SetBit(header_.attributes, ExportBit(), on);
}

// The text has no size limit: the header's 32-bit length holds a long
// detailed report whole.
void EzycomArea::PutChar(char c) {
  text_ += c;
  if (c == kCarriageReturn) atLineStart_ = true;
  else if (c != kLineFeed) atLineStart_ = false;
}

// ---- Saving -------------------------------------------------------------------

std::uint16_t EzycomArea::SaveMessage() {
  error_ = 0;
  if (!headerFile_.is_open()) return error_ = kNotOpen;
  std::int32_t number = 0;
  std::uint16_t code = AppendMessage(number);
  if (code != 0) return error_ = code;
  number_ = number;
  return 0;
}

std::uint16_t EzycomArea::AppendMessage(std::int32_t& number) {
  Header h = header_;
  LocalTime t = TimeOfTexts(dateText_, timeText_);
  h.written = h.received =
      static_cast<std::uint32_t>(PackDateTime(t.year, t.month, t.day, t.hour, t.minute, 0));
  std::string text = text_;
  if (!atLineStart_) text += kCarriageReturn;
  text += '\0';
  h.textLength = static_cast<std::uint32_t>(text.size());

  // Declared before the guard: the guard undoes through them, then they close.
  AreaFile writer, fast, exports, counts;
  if (writer.Open(BoardFile(TextFileName(board_)), OpenMode::kReadWriteDenyWrite) != 0) {
    return kTextLocked;
  }
  SaveGuard guard;
  std::int64_t textSize = writer.Size();
  std::int64_t headerSize = headerFile_.Size();
  if (textSize < 0) return static_cast<std::uint16_t>(-textSize);
  if (headerSize < 0) return static_cast<std::uint16_t>(-headerSize);
  // Appending after a torn record would shift every later message.
  if (headerSize % static_cast<std::int64_t>(Header::kSize) != 0) return kTornHeaders;
  if (textSize + static_cast<std::int64_t>(text.size()) > INT32_MAX) return EFBIG;
  h.textOffset = static_cast<std::uint32_t>(textSize);

  // The text is on disk before the header that points into it.
  guard.Appending(writer, textSize);
  std::uint16_t code = writer.WriteAt(textSize, text.data(), text.size());
  if (code == 0) code = writer.Sync();
  if (code != 0) return code;
  guard.Appending(headerFile_, headerSize);
  Bytes record = h.Encode();
  code = headerFile_.WriteAt(headerSize, record.data(), record.size());
  if (code == 0) code = headerFile_.Sync();
  if (code != 0) return code;
  number = static_cast<std::int32_t>(headerSize / static_cast<std::int64_t>(Header::kSize) + 1);

  // The shared files are skipped when they cannot be opened; once open,
  // any failure undoes the whole message.
  if ((h.attributes & kReceived) == 0 &&
      fast.Open(SharedFile(kFastFile), OpenMode::kReadWriteDenyNone) == 0) {
    // Posters of other boards append here too.
    code = fast.Lock(0, 0);
    std::int64_t size = code == 0 ? fast.Size() : 0;
    if (size < 0) code = static_cast<std::uint16_t>(-size);
    if (code != 0) return code;
    guard.Appending(fast, size);
    Bytes r = FastRecord{UpperNameCrc(h.toName), board_, static_cast<std::uint16_t>(number)}.Encode();
    code = fast.WriteAt(size, r.data(), r.size());
    if (code == 0) code = fast.Sync();
    if (code != 0) return code;
  }
  if ((h.attributes & ExportBit()) != 0 &&
      exports.Open(SharedFile(kExportFile), OpenMode::kReadWriteDenyNone) == 0) {
    code = RewriteBytes(guard, exports, ExportOffset(board_), [](std::string& flag) { flag[0] = 1; }, 1);
    if (code != 0) return code;
  }
  // The count comes last: the board's messages are all in place when
  // another program reads it.
  if (counts.Open(SharedFile(kCountFile), OpenMode::kReadWriteDenyNone) == 0) {
    // Other Ezycom writers lock the board's two bytes while they count.
    code = counts.Lock(CountOffset(board_), 2);
    if (code == 0) {
      code = RewriteBytes(guard, counts, CountOffset(board_), [](std::string& count) {
        auto n = static_cast<std::uint16_t>(get_u16le(count, 0) + 1);
        count[0] = static_cast<char>(n & 0xFF);
        count[1] = static_cast<char>(n >> 8);
      }, 2);
    }
    if (code != 0) return code;
  }
  guard.Commit();
  header_ = h;
  return 0;
}

std::int32_t EzycomArea::GetNumber() { return number_; }
std::uint16_t EzycomArea::GetBoard() { return board_; }

}  // namespace talverin::msgbase
