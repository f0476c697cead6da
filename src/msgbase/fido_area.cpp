// FidoArea: construction, the writing side and message numbering.
#include "msgbase/fido_area.hpp"

#include <algorithm>
#include <cerrno>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "msgbase/address_text.hpp"
#include "msgbase/area_id.hpp"
#include "msgbase/date_texts.hpp"
#include "msgbase/number_text.hpp"

namespace talverin::msgbase {

using namespace fido;

namespace {

constexpr std::size_t kDatePartSize = 11;
// The spilled text goes to disk in steps of this size while the rest of the
// message is made, so that the save's sync finds little left to write.
constexpr std::int64_t kWritebackStep = 1 << 20;

constexpr FlagBits kFlags[] = {
    {DraftFlag::kPrivate, kPrivate},         {DraftFlag::kCrash, kCrash},
    {DraftFlag::kReceived, kReceived},       {DraftFlag::kSent, kSent},
    {DraftFlag::kAttach, kFileAttached},     {DraftFlag::kKillSent, kKillSent},
    {DraftFlag::kLocal, kLocal},             {DraftFlag::kFileReq, kFileRequest},
    {DraftFlag::kReceiptReq, kReceiptRequest}, {DraftFlag::kIsReceipt, kIsReceipt},
    {DraftFlag::kConfirmReq, kAuditRequest},
};

constexpr DraftTraits kTraits{
    .flags = kFlags,
    .fromNameLength = 35,
    .toNameLength = 35,
    .subjectLength = 71,
    .spillAt = kTextBlock,
    .textOrigin = static_cast<std::int32_t>(kHeaderSize),
};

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
  for (char& c : ext) c = AsciiLower(c);
  if (ext != ".msg") return -1;
  const std::optional<std::int32_t> n = ReadInt32(name.substr(0, name.find('.')), NumberDigits::kDecimal);
  if (!n || *n < 0) return -1;
  return *n;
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
  return Fs().Stat(path, st) == 0 && !st.isDir;
}

DosStamp StampOf(PackedDateTime packed) { return {DosDateWord(packed), DosTimeWord(packed)}; }

}  // namespace

FidoArea::FidoArea() : MsgDraft(kTraits) {}

FidoArea::~FidoArea() {
  message_.Close();
  DiscardWorkFile();
}

void FidoArea::SetPath(std::string_view path) { directory_ = FidoDirectory(path); }

// The directory must be there: a path the file system refuses (missing,
// not a directory, too long, not searchable) is an area that cannot be
// opened, told with the system's own error.
std::uint16_t FidoArea::Open() {
  FileStat st;
  int r = Fs().Stat(directory_.empty() ? "." : directory_, st);
  if (r < 0) return static_cast<std::uint16_t>(-r);
  return st.isDir ? 0 : ENOTDIR;
}
std::uint16_t FidoArea::Close() { return 0; }
std::uint16_t FidoArea::Create(std::uint16_t, std::uint16_t) { return 0; }

void FidoArea::DiscardWorkFile() {
  work_.Close();
  if (workName_.empty()) return;
  Fs().Remove(workName_);
  workName_.clear();
}

void FidoArea::BeginMessage() {
  error_ = 0;
  spilled_ = 0;
  writebackStarted_ = 0;
  writeError_ = 0;
  headerTime_.clear();
  // An unsaved message (or one whose save failed) leaves nothing behind.
  message_.Close();
  DiscardWorkFile();
  // A file without a name: a poster killed before the save leaves nothing
  // in the netmail directory. Where the file system has no such files, a
  // work file with a unique name serves.
  if (work_.OpenUnnamed(directory_) == 0) return;
  workName_ = UniqueFileName(directory_);
  if (workName_.empty()) {
    error_ = kNoUniqueName;
    return;
  }
  // The name was free a moment ago; a file that appeared under it since is
  // not ours to write into.
  if (work_.Open(workName_, OpenMode::kReadWriteDenyNone, true, Creation::kNew) != 0) {
    workName_.clear();
    error_ = kCannotOpenWorkFile;
  }
}

void FidoArea::SpillText(std::string_view block) {
  if (!work_.is_open() || writeError_ != 0) return;
  writeError_ = work_.WriteAt(static_cast<std::int64_t>(kHeaderSize) + spilled_, block.data(),
                              block.size());
  spilled_ += static_cast<std::int64_t>(block.size());
  if (writeError_ == 0 && spilled_ - writebackStarted_ >= kWritebackStep) {
    work_.StartWriteback(static_cast<std::int64_t>(kHeaderSize) + spilled_);
    writebackStarted_ = spilled_;
  }
}

void FidoArea::OnAddressSet(AddressSide side) {
  const NodeAddress& set = side == AddressSide::kDest ? msg_.dest : msg_.orig;
  const NodeAddress& other = side == AddressSide::kDest ? msg_.orig : msg_.dest;
  if (set.point != 0) {
    PutControlLine((side == AddressSide::kDest ? "TOPT " : "FMPT ") + std::to_string(set.point));
  }
  if (other.zone != 0) PutControlLine(IntlLine(msg_.dest, msg_.orig));
}

void FidoArea::SetTimeText(std::string_view time) {
  MsgDraft::SetTimeText(time);
  headerTime_ = (std::string(time) + ":00").substr(0, 8);
}

// "MM-DD-YY" becomes "DD Mon YY  " in front of the time HH:MM:SS; a part
// never set stays zero bytes.
std::string FidoArea::HeaderDateTime() const {
  std::string text(kDatePartSize, '\0');
  if (msg_.dateSet) {
    std::string_view date = msg_.dateText;
    text = Fixed(Slice(date, 4, 5), 2) + " " + MonthAbbrev(DatePartNumber(Slice(date, 1, 2))) + " " +
           Fixed(Slice(date, 7, 8), 2) + "  ";
  }
  if (msg_.timeSet) text += headerTime_;
  return text;
}

FidoHeader FidoArea::HeaderOfDraft(FidoHeader base) const {
  base.fromName = msg_.fromName;
  base.toName = msg_.toName;
  base.subject = msg_.subject;
  base.destNode = msg_.dest.node;
  base.origNode = msg_.orig.node;
  base.cost = msg_.cost;
  base.origNet = msg_.orig.net;
  base.destNet = msg_.dest.net;
  base.replyTo = static_cast<std::uint16_t>(msg_.replyTo);
  base.attribute = static_cast<std::uint16_t>(msg_.attributes);
  base.nextReply = static_cast<std::uint16_t>(msg_.firstReply);
  return base;
}

std::uint16_t FidoArea::SaveMessage() {
  // No work file: StartMessage failed (or never ran); nothing is saved.
  if (!work_.is_open()) return error_ != 0 ? error_ : kCannotOpenWorkFile;
  FidoHeader header;
  header.dateTime = HeaderDateTime();
  header.arrived = StampOf(PackedNow());
  LocalTime written = TimeOfTexts(msg_.dateText, msg_.timeText);
  header.written = StampOf(
      PackDateTime(written.year, written.month, written.day, written.hour, written.minute, 0));
  header = HeaderOfDraft(header);
  std::int32_t number = HighestNumber() + 1;
  number_ = number;

  std::string_view rest = BufferedText();
  std::uint16_t code = writeError_;
  if (code == 0 && !rest.empty()) {
    code = work_.WriteAt(static_cast<std::int64_t>(kHeaderSize) + spilled_, rest.data(), rest.size());
  }
  Bytes head = header.Encode();
  if (code == 0) code = work_.WriteAt(0, head.data(), head.size());
  // The message is on disk before it gets its name: a crash never leaves
  // an empty or partial numbered message.
  if (code == 0) code = work_.Sync();
  const bool unnamed = workName_.empty();
  // A work file with a name is closed before it is renamed; an unnamed one
  // stays open until it is linked.
  if (!unnamed) {
    std::uint16_t closed = work_.Close();
    if (code == 0) code = closed;
  }
  if (code == 0) code = PublishAs(number);
  if (code != 0) {
    DiscardWorkFile();
    return code;
  }
  number_ = number;
  workName_.clear();
  // The message is in place, forced to disk and readable now, so a failed
  // close or directory sync here is not a failed post.
  work_.Close();
  Fs().SyncDir(directory_);
  return 0;
}

// Other posters (another system's run, a tosser, a cost-share REPORT ALL)
// may take numbers in the same directory at the same moment: a number
// taken since it was counted is passed over, as a tosser does, and the
// next free one tried. Any entry of the name counts as taken; nothing is
// ever replaced. After 65535 no number is left: a 16-bit number would wrap
// to one that no *.MSG reader looks at, so the report would be lost while
// the log names it.
std::uint16_t FidoArea::PublishAs(std::int32_t& number) {
  for (;;) {
    if (number > kHighestMessageNumber) return kNoNumberLeft;
    std::string target = directory_ + std::to_string(number) + ".msg";
    std::uint16_t code = workName_.empty() ? work_.LinkAs(target)
                                           : static_cast<std::uint16_t>(
                                                 -Fs().RenameNoReplace(workName_, target));
    if (code != EEXIST) return code;
    // The count again, as a name in another case may have come meanwhile.
    number = std::max(number + 1, HighestNumber() + 1);
  }
}

std::int32_t FidoArea::GetNumber() { return number_; }

std::int32_t FidoArea::HighestNumber() {
  std::vector<std::string> names;
  if (Fs().ListDir(directory_, names) != 0) return 1;
  std::vector<std::pair<std::int64_t, const std::string*>> candidates;
  for (const auto& name : names) {
    std::int64_t n = NumberOfName(name);
    // A file of a 32-bit tool beyond the 16-bit numbers is passed over: it
    // would make the next number wrap round.
    if (n > 1 && n <= kHighestMessageNumber) candidates.emplace_back(n, &name);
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

std::uint16_t FidoArea::GetBoard() { return 0; }
void FidoArea::SetDefaultZone(std::uint16_t zone) { defaultZone_ = zone; }

}  // namespace talverin::msgbase
