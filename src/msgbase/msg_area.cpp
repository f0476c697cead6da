#include "msgbase/msg_area.hpp"

namespace talverin::msgbase {

namespace {
constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kSoftReturn = 141;
}  // namespace

MsgArea::~MsgArea() = default;

bool MsgArea::Exists() { return false; }
bool MsgArea::Lock() { return false; }
bool MsgArea::Unlock() { return false; }
void MsgArea::SetCostValue(std::uint16_t) {}

void MsgArea::PutText(std::string_view text) {
  for (char c : text) PutChar(c);
}

void MsgArea::PutLine(std::string_view text) {
  PutText(text);
  PutChar(static_cast<char>(kCarriageReturn));
}

void MsgArea::PutKludge(std::string_view text) { PutLine(text); }

// A line ends at a carriage return. NULs, line feeds and soft returns are
// not part of any line. A line that reaches the width is cut back to just
// after its last blank and reading resumes there, so words are not split;
// the blank that a wrapping editor put at the start of the continuation is
// dropped once.
std::string MsgArea::ReadLine(std::uint16_t maxLength) {
  std::string line;
  bool dropBlank = lastLineWrapped_;
  std::int32_t resumeAt = -1;
  std::size_t cutAt = 0;
  while (!AtTextEnd() && line.size() < maxLength) {
    auto c = static_cast<unsigned char>(NextChar());
    if (c == kCarriageReturn) {
      lastLineWrapped_ = false;
      return line;
    }
    if (c == 0 || c == kLineFeed || c == kSoftReturn) continue;
    if (c == ' ') {
      if (line.empty() && dropBlank) {
        dropBlank = false;
        continue;
      }
      line += ' ';
      resumeAt = GetTextPos();
      cutAt = line.size();
      continue;
    }
    line += static_cast<char>(c);
  }
  if (line.size() < maxLength) {
    lastLineWrapped_ = false;
    return line;
  }
  if (resumeAt >= 0) {
    line.resize(cutAt);
    SetTextPos(resumeAt);
  }
  lastLineWrapped_ = true;
  return line;
}

bool MsgArea::LastLineWrapped() { return lastLineWrapped_; }
std::uint16_t MsgArea::GetCostValue() { return 0; }
std::int32_t MsgArea::GetSiblingReply() { return 0; }
void MsgArea::SetSiblingReply(std::int32_t) {}
void MsgArea::SetEchoPending(bool) {}
std::int32_t MsgArea::DisplayNumber() { return GetNumber(); }

}  // namespace talverin::msgbase
