// Reading posted messages back through MsgArea, for every test that checks
// what was posted: the same code reads any format, so a test written for
// one format checks all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "msgbase/msg_area.hpp"
#include "msgbase/msg_draft.hpp"

namespace talverin::testkit {

// One message as MsgArea presents it.
struct PostedMessage {
  std::int32_t number = 0;
  msgbase::NodeAddress orig;
  msgbase::NodeAddress dest;
  std::string from, to, subject;
  std::string dateText, timeText;  // "MM-DD-YY", HH:MM
  // Bit i set: the flag DraftFlag(i) reads true (see FlagSet).
  std::uint16_t flags = 0;
  // The whole text as the area gives it, control lines included.
  std::string text;
};

// The poster's sequence from SetMailKind to SetReplyTo, with the sender
// "Sysop Name", date "03-14-24" and time "08:05:04"; the text and
// SaveMessage are the caller's.
void BeginPost(msgbase::MsgArea& area, const msgbase::NodeAddress& dest,
               const msgbase::NodeAddress& orig, const std::string& toName,
               const std::string& subject);

// A text block of `bytes` for as long as it lives (see
// SetTextBlockForTesting), the block before it afterwards: with a small
// block a text of a few thousand characters spills and is read back in
// several blocks, and a fault sweep reaches each of those calls.
class ScopedTextBlock {
 public:
  explicit ScopedTextBlock(std::size_t bytes) : before_(msgbase::TextBlockSize()) {
    msgbase::SetTextBlockForTesting(bytes);
  }
  ~ScopedTextBlock() { msgbase::SetTextBlockForTesting(before_); }
  ScopedTextBlock(const ScopedTextBlock&) = delete;
  ScopedTextBlock& operator=(const ScopedTextBlock&) = delete;

 private:
  std::size_t before_;
};

// The bits of PostedMessage::flags for these flags.
std::uint16_t FlagSet(std::initializer_list<msgbase::DraftFlag> flags);

// Every message of the area named by an area text ("Fnetmail"), in the
// area's order, read through MsgArea; empty when the area cannot be made
// or opened.
std::vector<PostedMessage> ReadPostedMessages(const std::string& areaId);
// The same for an area already set up and open.
std::vector<PostedMessage> ReadPostedMessages(msgbase::MsgArea& area);

// The text's lines (ended by carriage returns) without the control lines
// (those starting with byte 1).
std::vector<std::string> TextLines(const PostedMessage& message);
// The text without the control lines, line ends kept.
std::string BodyText(const PostedMessage& message);
// The body lines in front of the blank line, tear line and origin line
// that the poster adds.
std::vector<std::string> ReportLines(const PostedMessage& message);

}  // namespace talverin::testkit
