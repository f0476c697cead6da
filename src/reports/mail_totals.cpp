#include "reports/mail_totals.hpp"

#include <charconv>

#include "common/line_reader.hpp"
#include "common/text.hpp"
#include "digest/log_window.hpp"
#include "digest/work_files.hpp"

namespace talverin::reports {

namespace {

bool OneOf(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

std::string_view Extension(std::string_view name) { return name.substr(9, 3); }

// Columns a to b of a line with trailing blanks removed.
std::string_view Field(std::string_view line, int a, int b) { return TrimmedRight(CharsOf(line, a, b)); }

// Sums of sizes and rates are signed 32-bit and wrap around as such.
std::int32_t Add32(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

struct NodeGroup {
  std::string node;
  std::int32_t bytes = 0;
  std::int32_t rates = 0;
  std::int32_t count = 0;
};

void WriteGroup(TextWriter& out, const NodeGroup& group) {
  std::string line = "   ";
  line += LeftJustify(group.node, 45);
  line += LeftJustify(Int32ToText(BytesToKb(group.bytes)), 16);
  line += Int32ToText(group.rates / group.count);
  out.Line(line);
}

}  // namespace

std::int32_t BytesToKb(std::int32_t n) {
  std::int32_t kb = n / 1024;
  if (n % 1024 > 511) ++kb;
  return kb == 0 ? 1 : kb;
}

bool IsMailName(std::string_view name) {
  if (name.size() != 12) return false;
  std::string_view ext = Extension(name);
  bool mailKind = ext == "TIC" || ext == "PKT" || OneOf(name[9], "WTMSF");
  return mailKind && name[10] != 'X';
}

bool IsListedFileName(std::string_view name) {
  if (name.size() != 12) return true;
  std::string_view ext = Extension(name);
  if (ext == "ZIP" || ext == "ARJ" || ext == "ARC" || ext == "LZH" || ext == "PAK" ||
      ext == "ZOO" || ext == "TXT") {
    return true;
  }
  if (OneOf(name[9], "SMTWF0123456789")) return false;
  return !(ext == "PKT" || ext == "REQ" || ext == "TIC");
}

void MailTotals(const std::string& input, const std::string& output) {
  if (!digest::FileExists(input)) return;
  LineReader in = digest::OpenFittedReader(input);
  TextWriter out = TextWriter::Create(output);
  NodeGroup group;
  std::string_view line;
  while (in.Next(line)) {
    if (!IsMailName(Field(line, 21, 32))) continue;
    // The list is sorted, so a node's mail lines stand together; lines that
    // are not mail may come between them without splitting the group.
    // The numbers' leading blanks are passed over by the number reading.
    const std::string_view node = Field(line, 1, 18);
    std::int32_t bytes = TextToInt32(Field(line, 41, 60));
    std::int32_t rate = TextToInt32(Field(line, 61, 255));
    if (group.count > 0 && node != group.node) {
      WriteGroup(out, group);
      group = NodeGroup{};
    }
    if (group.count == 0) group.node = node;
    group.bytes = Add32(group.bytes, bytes);
    group.rates = Add32(group.rates, rate);
    ++group.count;
  }
  if (group.count > 0) WriteGroup(out, group);
  in.Close();
  out.Close();
}

void FileList(const std::string& input, const std::string& output) {
  if (!digest::FileExists(input)) return;
  LineReader in = digest::OpenFittedReader(input);
  TextWriter out = TextWriter::Create(output);
  std::string_view line;
  std::string text;
  std::string_view words[4];
  char kb[16];
  while (in.Next(line)) {
    if (!IsListedFileName(Field(line, 21, 32))) continue;
    FirstWordsOf(line, words);
    text.assign("   ");
    AppendLeftJustified(text, words[0], 21);
    AppendLeftJustified(text, words[1], 24);
    const char* kbEnd = std::to_chars(kb, kb + sizeof kb, BytesToKb(TextToInt32(words[2]))).ptr;
    AppendLeftJustified(text, std::string_view(kb, static_cast<std::size_t>(kbEnd - kb)), 16);
    text += words[3];
    out.Line(text);
  }
  in.Close();
  out.Close();
}

}  // namespace talverin::reports
