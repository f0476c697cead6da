// FidoArea: construction, the writing side and message numbering.
#include "msgbase/fido_area.hpp"

#include <algorithm>

#include "common/bytes.hpp"
#include "common/fs.hpp"
#include "msgbase/address_text.hpp"
#include "msgbase/area_id.hpp"
#include "msgbase/date_texts.hpp"
#include "msgbase/file_access.hpp"
#include "msgbase/number_text.hpp"

namespace talverin::msgbase {

using namespace fido;

namespace {

constexpr std::size_t kBufferSize = 4000;
constexpr char kCarriageReturn = 13;
constexpr char kKludgeMark = 1;

std::string_view Slice(std::string_view s, std::size_t a, std::size_t b) {
  if (a > s.size()) return {};
  return s.substr(a - 1, b - a + 1);
}

std::string Fixed(std::string_view s, std::size_t width) {
  std::string r(s.substr(0, width));
  r.resize(width, ' ');
  return r;
}

// The number of a message file name: "12.msg", "0012.MSG", "12.Msg"; -1
// for any other name.
std::int64_t NumberOfName(std::string_view name) {
  if (name.size() <= 4) return -1;
  std::string ext(name.substr(name.size() - 4));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  if (ext != ".msg") return -1;
  std::int64_t n;
  if (!ReadDecimal(name.substr(0, name.find('.')), n) || n < 0 || n > INT32_MAX) return -1;
  return n;
}

// Both addresses as zone:net/node. The points travel in the TOPT and FMPT
// lines: tossers read INTL as two node addresses, and a point in it is
// taken for part of the node or refused.
std::string IntlLine(NodeAddress dest, NodeAddress orig) {
  dest.point = 0;
  orig.point = 0;
  return "INTL " + FormatAddress(dest) + " " + FormatAddress(orig);
}

bool IsRegularFile(const std::string& path) {
  FileStat st;
  return Fs().Stat(path, st) == 0 && !st.is_dir;
}

}  // namespace

FidoArea::FidoArea() : file_(kBufferSize) {}

FidoArea::~FidoArea() {
  CloseMessageFile();
  DiscardWorkFile();
}

void FidoArea::SetPath(std::string_view path) { directory_ = FidoDirectory(path); }

std::uint16_t FidoArea::Open() { return 0; }
std::uint16_t FidoArea::Close() { return 0; }
std::uint16_t FidoArea::Create(std::uint16_t, std::uint16_t) { return 0; }

void FidoArea::DiscardWorkFile() {
  if (workOpen_) file_.Close();
  workOpen_ = false;
  if (workName_.empty()) return;
  Fs().Remove(workName_);
  workName_.clear();
}

void FidoArea::CloseMessageFile() {
  if (messageOpen_) file_.Close();
  messageOpen_ = false;
}

void FidoArea::StartMessage() {
  error_ = 0;
  textPos_ = kHeaderSize;
  lastChar_ = 0;
  dest_.zone = dest_.point = 0;
  orig_.zone = orig_.point = 0;
  readText_.clear();
  // An unsaved message (or one whose save failed) leaves nothing behind.
  CloseMessageFile();
  DiscardWorkFile();
  workName_ = UniqueFileName(directory_);
  if (workName_.empty()) {
    error_ = kNoUniqueName;
    return;
  }
  // The name was free a moment ago; a file that appeared under it since is
  // not ours to write into.
  if (!file_.Open(workName_, OpenMode::kReadWriteDenyNone, Creation::kNew)) {
    workName_.clear();
    error_ = kCannotOpenWorkFile;
    return;
  }
  workOpen_ = true;
  WriteBytes(0, std::string(kHeaderSize, '\0'));
}

void FidoArea::WriteBytes(std::int64_t offset, std::string_view bytes) {
  if (!file_.is_open()) return;
  if (file_.Seek(offset)) file_.Write(bytes.data(), bytes.size());
}

void FidoArea::WriteWord(std::int64_t offset, std::uint16_t value) {
  Bytes b;
  put_u16le(b, value);
  WriteBytes(offset, as_view(b));
}

void FidoArea::WriteText(std::int64_t offset, std::string_view text, std::size_t room) {
  Bytes b;
  put_cstr(b, text, room);
  WriteBytes(offset, as_view(b));
}

// Each stamp is a DOS date word followed by a DOS time word, as the
// readers of *.MSG files take it.
void FidoArea::WriteStamp(std::int64_t offset, std::int32_t packed) {
  Bytes b;
  put_u16le(b, DosDateWord(packed));
  put_u16le(b, DosTimeWord(packed));
  WriteBytes(offset, as_view(b));
}

void FidoArea::SetAttribute(std::uint16_t bit, bool on) {
  if (!file_.is_open()) return;
  std::int64_t at = kAttributeAt + (bit > 0xFF ? 1 : 0);
  auto mask = static_cast<std::uint8_t>(bit > 0xFF ? bit >> 8 : bit);
  std::uint8_t byte = 0;
  if (!file_.Seek(at) || !file_.Read(&byte, 1)) return;
  byte = on ? static_cast<std::uint8_t>(byte | mask) : static_cast<std::uint8_t>(byte & ~mask);
  WriteBytes(at, std::string_view(reinterpret_cast<const char*>(&byte), 1));
}

void FidoArea::WriteControlLine(const std::string& line) {
  if (textPos_ > kHeaderSize && lastChar_ != kCarriageReturn) PutChar(kCarriageReturn);
  PutChar(kKludgeMark);
  PutLine(line);
}

void FidoArea::SetDestAddr(const NodeAddress& address) {
  dest_ = address;
  WriteWord(kDestNetAt, address.net);
  WriteWord(kDestNodeAt, address.node);
  if (address.point != 0) WriteControlLine("TOPT " + std::to_string(address.point));
  if (orig_.zone != 0) WriteControlLine(IntlLine(dest_, orig_));
}

void FidoArea::SetOrigAddr(const NodeAddress& address) {
  orig_ = address;
  WriteWord(kOrigNetAt, address.net);
  WriteWord(kOrigNodeAt, address.node);
  if (address.point != 0) WriteControlLine("FMPT " + std::to_string(address.point));
  if (dest_.zone != 0) WriteControlLine(IntlLine(dest_, orig_));
}

void FidoArea::SetFromName(std::string_view name) { WriteText(kFromAt, name, 36); }
void FidoArea::SetToName(std::string_view name) { WriteText(kToAt, name, 36); }
void FidoArea::SetSubject(std::string_view subject) { WriteText(kSubjectAt, subject, 72); }
void FidoArea::SetCostValue(std::uint16_t cost) { WriteWord(kCostAt, cost); }
void FidoArea::SetReplyTo(std::int32_t number) {
  WriteWord(kReplyToAt, static_cast<std::uint16_t>(number));
}
void FidoArea::SetFirstReply(std::int32_t number) {
  WriteWord(kNextReplyAt, static_cast<std::uint16_t>(number));
}

// "MM-DD-YY" becomes "DD Mon YY  " in the header's date text.
void FidoArea::SetDateText(std::string_view date) {
  dateText_ = std::string(date.substr(0, 8));
  std::string text = Fixed(Slice(date, 4, 5), 2) + " " +
                     MonthAbbrev(DatePartNumber(Slice(date, 1, 2))) + " " +
                     Fixed(Slice(date, 7, 8), 2) + "  ";
  WriteBytes(kDateTextAt, text);
}

// HH:MM:SS is stored as it is; HH:MM gets ":00" as its seconds.
void FidoArea::SetTimeText(std::string_view time) {
  timeText_ = std::string(time.substr(0, 5));
  std::string text = (std::string(time) + ":00").substr(0, 8);
  text += '\0';
  WriteBytes(kTimeTextAt, text);
}

void FidoArea::SetLocalFlag(bool on) { SetAttribute(kLocal, on); }
void FidoArea::SetReceivedFlag(bool on) { SetAttribute(kReceived, on); }
void FidoArea::SetPrivateFlag(bool on) { SetAttribute(kPrivate, on); }
void FidoArea::SetCrashFlag(bool on) { SetAttribute(kCrash, on); }
void FidoArea::SetKillSentFlag(bool on) { SetAttribute(kKillSent, on); }
void FidoArea::SetSentFlag(bool on) { SetAttribute(kSent, on); }
void FidoArea::SetAttachFlag(bool on) { SetAttribute(kFileAttached, on); }
void FidoArea::SetReceiptReqFlag(bool on) { SetAttribute(kReceiptRequest, on); }
void FidoArea::SetConfirmReqFlag(bool on) { SetAttribute(kAuditRequest, on); }
void FidoArea::SetIsReceiptFlag(bool on) { SetAttribute(kIsReceipt, on); }
void FidoArea::SetFileReqFlag(bool on) { SetAttribute(kFileRequest, on); }

void FidoArea::PutChar(char c) {
  WriteBytes(textPos_, std::string_view(&c, 1));
  ++textPos_;
  lastChar_ = c;
}

std::uint16_t FidoArea::SaveMessage() {
  // No work file: StartMessage failed (or never ran); nothing is saved.
  if (!workOpen_) return error_ != 0 ? error_ : kCannotOpenWorkFile;
  WriteStamp(kArrivedAt, PackedNow());
  LocalTime written = TimeOfTexts(dateText_, timeText_);
  WriteStamp(kWrittenAt, PackDateTime(written.year, written.month, written.day, written.hour,
                                      written.minute, 0));
  auto number = static_cast<std::uint16_t>(static_cast<std::uint32_t>(HighestNumber()) + 1);
  workOpen_ = false;
  number_ = number;
  // The message is on disk before it gets its name: a crash never leaves
  // an empty or partial numbered message.
  if (!file_.Close(true)) return file_.error();
  // After 65535 the 16-bit number wraps to 0, a number no *.MSG reader
  // ever looks at: the report would be lost while the log names it.
  if (number == 0) return kNoNumberLeft;
  std::string target = directory_ + std::to_string(number) + ".msg";
  // Another poster may have taken the number since: its message stays.
  int r = Fs().RenameNoReplace(workName_, target);
  if (r < 0) return static_cast<std::uint16_t>(-r);
  workName_.clear();
  return 0;
}

std::int32_t FidoArea::GetNumber() { return number_; }

std::int32_t FidoArea::HighestNumber() {
  std::vector<std::string> names;
  if (Fs().ListDir(directory_, names) != 0) return 1;
  std::vector<std::pair<std::int64_t, const std::string*>> candidates;
  for (const auto& name : names) {
    std::int64_t n = NumberOfName(name);
    if (n > 1) candidates.emplace_back(n, &name);
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  // Only files count: a directory named 9.msg is no message.
  for (const auto& [n, name] : candidates) {
    if (IsRegularFile(directory_ + *name)) return static_cast<std::int32_t>(n);
  }
  return 1;
}

std::vector<std::int32_t> FidoArea::MessageNumbers() const {
  std::vector<std::string> names;
  std::vector<std::int32_t> numbers;
  if (Fs().ListDir(directory_, names) != 0) return numbers;
  for (const auto& name : names) {
    std::int64_t n = NumberOfName(name);
    if (n >= 0 && IsRegularFile(directory_ + name)) numbers.push_back(static_cast<std::int32_t>(n));
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

std::string FidoArea::MessagePath(std::int32_t number) const {
  return ResolveCase(directory_ + std::to_string(number) + ".msg");
}

void FidoArea::SetMailKind(MailKind) {}
void FidoArea::SetEchoPending(bool) {}
bool FidoArea::IsEchoPending() { return true; }
std::uint16_t FidoArea::GetBoard() { return 0; }
void FidoArea::SetDefaultZone(std::uint16_t zone) { defaultZone_ = zone; }

}  // namespace talverin::msgbase
