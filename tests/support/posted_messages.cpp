/*
 * Posts test messages with fixed header values and reads them back through the MsgArea interface.
 * Reading walks an area from its start and copies each header, its flags and its whole text into a
 * PostedMessage. The text helpers then work on that copy alone, so they can be used after the area
 * is closed. Each of them drops control lines, and ReportLines builds on TextLines to cut off the
 * poster's ending too.
 */
#include "support/posted_messages.hpp"

#include <memory>

#include "msgbase/area_factory.hpp"
#include "msgbase/area_id.hpp"

namespace talverin::testkit {

using msgbase::DraftFlag;
using msgbase::MsgArea;

namespace {

constexpr char kKludgeMark = 1;

// Uses the same bit positions as FlagSet, so the two results can be compared directly.
std::uint16_t FlagsOf(MsgArea& area) {
  std::uint16_t flags = 0;
  auto add = [&flags](DraftFlag flag, bool on) {
    if (on) flags = static_cast<std::uint16_t>(flags | (1u << static_cast<unsigned>(flag)));
  };
  add(DraftFlag::kLocal, area.HasLocalFlag());
  add(DraftFlag::kReceived, area.HasReceivedFlag());
  add(DraftFlag::kPrivate, area.HasPrivateFlag());
  add(DraftFlag::kCrash, area.HasCrashFlag());
  add(DraftFlag::kKillSent, area.HasKillSentFlag());
  add(DraftFlag::kSent, area.HasSentFlag());
  add(DraftFlag::kAttach, area.HasAttachFlag());
  add(DraftFlag::kReceiptReq, area.HasReceiptReqFlag());
  add(DraftFlag::kConfirmReq, area.HasConfirmReqFlag());
  add(DraftFlag::kIsReceipt, area.HasIsReceiptFlag());
  add(DraftFlag::kFileReq, area.HasFileReqFlag());
  return flags;
}

}  // namespace

void BeginPost(MsgArea& area, const msgbase::NodeAddress& dest, const msgbase::NodeAddress& orig,
               const std::string& toName, const std::string& subject) {
  area.SetMailKind(msgbase::MailKind::kNet);
  area.StartMessage();
  area.SetDestAddr(dest);
  area.SetOrigAddr(orig);
  area.SetFromName("Sysop Name");
  area.SetToName(toName);
  area.SetSubject(subject);
  area.SetLocalFlag(true);
  area.SetPrivateFlag(true);
  area.SetKillSentFlag(true);
  area.SetDateText("03-14-24");
  area.SetTimeText("08:05:04");
  area.SetLocalFlag(true);
  area.SetEchoPending(false);
  area.SetReplyTo(0);
}

// Enumerators with the values 0 and 2 give 1 + 4 = 5; a flag listed twice changes nothing.
std::uint16_t FlagSet(std::initializer_list<DraftFlag> flags) {
  std::uint16_t set = 0;
  for (DraftFlag f : flags) set = static_cast<std::uint16_t>(set | (1u << static_cast<unsigned>(f)));
  return set;
}

std::vector<PostedMessage> ReadPostedMessages(MsgArea& area) {
  std::vector<PostedMessage> found;
  area.SeekFrom(0);
  while (area.SeekOk()) {
    area.ReadHeader();
    PostedMessage m;
    m.number = area.GetNumber();
    // A number of 0 is replaced by the message's position in the area.
    if (m.number == 0) m.number = area.GetPosition();
    m.orig = area.GetOrigAddr();
    m.dest = area.GetDestAddr();
    m.from = area.GetFromName();
    m.to = area.GetToName();
    m.subject = area.GetSubject();
    m.dateText = area.GetDateText();
    m.timeText = area.GetTimeText();
    m.flags = FlagsOf(area);
    area.RewindText();
    while (!area.AtTextEnd()) m.text += area.NextChar();
    found.push_back(std::move(m));
    // Moves the loop on; SeekOk then tells whether there is another message.
    area.SeekNext();
  }
  return found;
}

// An empty result can also mean that the area was not made or opened, so a test expecting no
// messages cannot tell these cases apart.
std::vector<PostedMessage> ReadPostedMessages(const std::string& areaId) {
  std::unique_ptr<MsgArea> area = msgbase::MakeArea(msgbase::FormatOfAreaId(areaId));
  if (!area) return {};
  area->SetPath(msgbase::PathOfAreaId(areaId));
  if (area->Open() != 0) return {};
  std::vector<PostedMessage> found = ReadPostedMessages(*area);
  area->Close();
  return found;
}

std::vector<std::string> TextLines(const PostedMessage& message) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : message.text) {
    if (c != '\r') {
      cur += c;
      continue;
    }
    // Blank lines are kept: byte 1, "PID", CR, "Hi", CR, CR, "Bye" gives "Hi", "" and "Bye".
    if (cur.empty() || cur[0] != kKludgeMark) lines.push_back(cur);
    cur.clear();
  }
  // Takes a last line that has no carriage return; a text ending in one adds no extra blank line.
  if (!cur.empty() && cur[0] != kKludgeMark) lines.push_back(cur);
  return lines;
}

std::string BodyText(const PostedMessage& message) {
  std::string body;
  std::size_t start = 0;
  const std::string& t = message.text;
  while (start < t.size()) {
    std::size_t end = t.find('\r', start);
    // Steps past the carriage return, so it is copied or dropped together with its line.
    std::size_t next = end == std::string::npos ? t.size() : end + 1;
    if (t[start] != kKludgeMark) body.append(t, start, next - start);
    start = next;
  }
  return body;
}

std::vector<std::string> ReportLines(const PostedMessage& message) {
  std::vector<std::string> lines = TextLines(message);
  // " ", the tear line, the origin line and the empty line behind it.
  while (!lines.empty() && lines.back().rfind("--- ", 0) != 0) lines.pop_back();
  // The loop stopped at the last line starting with "--- ", so an earlier such line in the body
  // stays. If there was none, the list is already empty and the result is too.
  if (!lines.empty()) lines.pop_back();
  if (!lines.empty() && lines.back() == " ") lines.pop_back();
  return lines;
}

}  // namespace talverin::testkit
