// FidoArea: the reading side (headers, text, moving through the directory,
// last-read pointers).
#include "msgbase/fido_area.hpp"

#include <algorithm>

#include "common/bytes.hpp"
#include "common/fs.hpp"
#include "common/text.hpp"
#include "msgbase/address_text.hpp"
#include "msgbase/date_texts.hpp"
#include "msgbase/file_access.hpp"
#include "msgbase/number_text.hpp"

namespace talverin::msgbase {

using namespace fido;

namespace {

constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;
constexpr char kKludgeMark = 1;
// The 36-byte name field less its NUL. Names searched for are cut to this length too, so a longer
// user name still equals what a header can hold.
constexpr std::size_t kNameRoom = 35;

// Cuts first and trims afterwards, so a blank that the cut leaves at the end goes as well. Blanks
// inside the name stay.
std::string UpperTrimmed(std::string_view s, std::size_t room) {
  std::string r(s.substr(0, room));
  for (char& c : r) c = AsciiUpper(c);
  while (!r.empty() && r.back() == ' ') r.pop_back();
  while (!r.empty() && r.front() == ' ') r.erase(r.begin());
  return r;
}

}  // namespace

// "DD Mon YY  HH:MM:SS", or "Www DD Mon YY HH:MM" as some editors write it.
// Blanks inside the numbers stand for zeros.
void FidoArea::ParseHeaderDateText(const std::string& text) {
  // Two characters at `from`, blanks made zeros: " 5" gives "05". Text too short to hold both
  // gives "00" instead of an exception from substr.
  auto digits = [&](std::size_t from) {
    std::string d = text.size() >= from + 2 ? text.substr(from, 2) : std::string("00");
    for (char& c : d) {
      if (c == ' ') c = '0';
    }
    return d;
  };
  // 0 means that no month stands here, which sends ParseHeaderDateText on to the next layout.
  auto month = [&](std::size_t from) {
    return text.size() >= from + 3 ? MonthFromAbbrev(text.substr(from, 3)) : 0;
  };
  auto colonAt = [&](std::size_t at) { return text.size() > at && text[at] == ':'; };
  // "05 Jan 93  14:07:00" has its month at 3 and a colon at 13, and becomes "01-05-93" and
  // "14:07". The seconds are dropped.
  if (month(3) != 0 && colonAt(13)) {
    msg_.dateText = TwoDigits(month(3)) + "-" + digits(0) + "-" + digits(7);
    msg_.timeText = digits(11) + ":" + digits(14);
    return;
  }
  // "Tue 05 Jan 93 14:07" has its month at 7 and a colon at 16, and gives the same two texts.
  if (month(7) != 0 && colonAt(16)) {
    msg_.dateText = TwoDigits(month(7)) + "-" + digits(4) + "-" + digits(11);
    msg_.timeText = digits(14) + ":" + digits(17);
    return;
  }
  // Text that fits neither layout, an empty one included, gets these fixed values.
  msg_.dateText = "09-06-89";
  msg_.timeText = "19:76";
}

// The destination comes first on the line, then the origin. Only zone, net and node are replaced;
// the points already in msg_ are kept, so TOPT and FMPT lines work before or after the INTL line.
void FidoArea::ReadIntlLine(std::string_view rest) {
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  std::size_t blank = rest.find(' ');
  std::string_view destText = rest.substr(0, blank);
  std::string_view origText = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
  NodeAddress d = ReadAddressText(destText, msg_.dest).address;
  NodeAddress o = ReadAddressText(origText, msg_.orig).address;
  msg_.dest = {d.zone, d.net, d.node, msg_.dest.point};
  msg_.orig = {o.zone, o.net, o.node, msg_.orig.point};
}

void FidoArea::ReadPointLine(std::string_view rest, bool destination) {
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  std::uint16_t point;
  ReadWord(rest, point);
  (destination ? msg_.dest : msg_.orig).point = point;
}

// The caller splits at carriage returns alone, so in text with CR LF line ends each later line
// still begins with its line feed, which is dropped here. The names are matched with their case
// and the blank that follows; other lines change nothing.
void FidoArea::ReadControlLine(std::string_view line) {
  if (!line.empty() && line.front() == kLineFeed) line.remove_prefix(1);
  if (line.empty() || line.front() != kKludgeMark) return;
  line.remove_prefix(1);
  if (line.starts_with("INTL ")) ReadIntlLine(line.substr(5));
  if (line.starts_with("TOPT ")) ReadPointLine(line.substr(5), true);
  if (line.starts_with("FMPT ")) ReadPointLine(line.substr(5), false);
}

// Loads message number_ in place of the former one. The whole file is read, not just the header,
// because control lines in the text may replace the addresses that the header gave; the header's
// values must therefore be set first. When the file is missing or cannot be opened, error_ is set
// and the draft stays cleared.
void FidoArea::ReadHeader() {
  error_ = 0;
  DiscardWorkFile();
  message_.Close();
  ClearDraft();
  readHeader_ = FidoHeader{};
  std::string path = MessagePath(number_);
  if (!PathExists(path)) {
    error_ = kNoSuchMessage;
    return;
  }
  // Read/write so that flags can be changed; a message we may not change
  // can still be read.
  if (message_.Open(path, OpenMode::kReadWriteDenyNone) != 0 &&
      message_.Open(path, OpenMode::kReadDenyNone) != 0) {
    error_ = kCannotOpenMessage;
    return;
  }
  std::string bytes;
  // A negative size is an error code. It leaves `bytes` empty just as 0 does, and Decode then
  // yields zeros and empty texts.
  std::int64_t size = message_.Size();
  if (size > 0) {
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    message_.Seek(0);
    message_.ReadSome(bytes.data(), bytes.size(), got);
    // Another program may shorten the file between Size and the read, so only the bytes that
    // arrived are kept.
    bytes.resize(got);
  }
  readHeader_ = FidoHeader::Decode(bytes);
  const FidoHeader& h = readHeader_;
  msg_.fromName = h.fromName;
  msg_.toName = h.toName;
  msg_.subject = h.subject;
  msg_.cost = h.cost;
  msg_.replyTo = h.replyTo;
  msg_.firstReply = h.nextReply;
  msg_.attributes = h.attribute;
  // The header has no room for a zone or a point. The default zone and point 0 hold unless a
  // control line says otherwise.
  msg_.dest = NodeAddress{defaultZone_, h.destNet, h.destNode, 0};
  msg_.orig = NodeAddress{defaultZone_, h.origNet, h.origNode, 0};
  ParseHeaderDateText(h.DateTimeText());

  std::string text = bytes.size() > kHeaderSize ? bytes.substr(kHeaderSize) : std::string();
  // The text ends at its first NUL.
  if (std::size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(kCarriageReturn, start);
    // A last line without a carriage return runs to the end of the text; start then lands beyond
    // it and the loop ends.
    if (end == std::string::npos) end = text.size();
    ReadControlLine(std::string_view(text).substr(start, end - start));
    start = end + 1;
  }
  LoadText(std::move(text));
}

bool FidoArea::MessageDeleted() { return !PathExists(MessagePath(number_)); }

std::int32_t FidoArea::GetPosition() { return number_; }
void FidoArea::SetPosition(std::int32_t position) { number_ = position; }

// Moves to the lowest number not below `number`; MessageNumbers must be ascending for the search
// to work. With messages 2, 5 and 9, asking for 3 gives 5, while asking for 10 clears seekOk_ and
// leaves number_ as it was.
void FidoArea::SeekFrom(std::int32_t number) {
  auto numbers = MessageNumbers();
  auto it = std::lower_bound(numbers.begin(), numbers.end(), number);
  seekOk_ = it != numbers.end();
  if (seekOk_) number_ = *it;
}

void FidoArea::SeekNext() {
  // Adding 1 to the largest value would overflow a signed integer.
  if (number_ == INT32_MAX) {
    seekOk_ = false;
    return;
  }
  SeekFrom(number_ + 1);
}

void FidoArea::SeekPrevious() {
  auto numbers = MessageNumbers();
  // Finds the first number not below the current one and steps back, so it works even when the
  // current message is gone: among 2, 5 and 9, position 7 leads to 5. At 2 nothing lies before,
  // and number_ stays.
  auto it = std::lower_bound(numbers.begin(), numbers.end(), number_);
  seekOk_ = it != numbers.begin();
  if (seekOk_) number_ = *(it - 1);
}

bool FidoArea::SeekOk() { return seekOk_; }

// Tests by loading the message, so a search that succeeds leaves the match loaded, and any search
// replaces the draft. Messages already marked received do not match.
bool FidoArea::FindToMatches() {
  ReadHeader();
  if (error_ != 0 || HasReceivedFlag()) return false;
  std::string to = UpperTrimmed(GetToName(), kNameRoom);
  // An empty name or alias matches nothing; otherwise a user without an alias would match every
  // message with a blank receiver.
  return (!findName_.empty() && to == findName_) || (!findAlias_.empty() && to == findAlias_);
}

// Tests the current message before moving on, which is why FindToNext must step forward first or
// it would find the same message again. Relies on the seekOk_ of the seek just made.
void FidoArea::FindFromCurrent() {
  while (seekOk_) {
    if (FindToMatches()) {
      findOk_ = true;
      return;
    }
    SeekNext();
  }
  findOk_ = false;
}

void FidoArea::FindToFirst(std::string_view name, std::string_view alias) {
  findName_ = UpperTrimmed(name, kNameRoom);
  findAlias_ = UpperTrimmed(alias, kNameRoom);
  SeekFrom(0);
  FindFromCurrent();
}

void FidoArea::FindToNext() {
  SeekNext();
  FindFromCurrent();
}

bool FidoArea::FindToOk() { return findOk_; }

// The header as read, with what the setters changed since.
void FidoArea::RewriteHeader() {
  if (!message_.is_open()) return;
  Bytes head = HeaderOfDraft(readHeader_).Encode();
  // Encode returns exactly 190 bytes, so the text behind the header is untouched.
  message_.WriteAt(0, head.data(), head.size());
}

void FidoArea::DeleteMessage() {
  message_.Close();
  Fs().Remove(MessagePath(number_));
}

std::int32_t FidoArea::MessageCount() { return static_cast<std::int32_t>(MessageNumbers().size()); }

// One 16-bit value per user in the directory's "lastread" file; beyond its
// end a pointer reads as 0.
std::int32_t FidoArea::ReadLastRead(std::uint16_t user) {
  char b[2] = {0, 0};
  if (ReadFileAt(directory_ + "lastread", std::int64_t{user} * 2, b, 2) != 0) return 0;
  return get_u16le(std::string_view(b, 2), 0);
}

void FidoArea::WriteLastRead(std::uint16_t user, std::int32_t value) {
  Bytes b;
  put_u16le(b, static_cast<std::uint16_t>(value));
  std::string name = directory_ + "lastread";
  // User 5 has bytes 10 and 11. The file is first filled with zeros to at least byte 10, so users
  // in between read as 0; if that fails, nothing is written.
  if (ExtendFile(name, std::int64_t{user} * 2) != 0) return;
  WriteFileAt(name, std::int64_t{user} * 2, b.data(), b.size());
}

}  // namespace talverin::msgbase
