#include "reports/mail_totals.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "common/line_reader.hpp"
#include "common/text.hpp"
#include "digest/log_window.hpp"
#include "digest/work_files.hpp"
#include "reports/list_parts.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace talverin::reports {

namespace {

bool OneOf(char c, std::string_view set) {
  // A few letters: tested one by one rather than through a search call.
  for (const char member : set) {
    if (c == member) return true;
  }
  return false;
}

std::string_view Extension(std::string_view name) { return name.substr(9, 3); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Three characters as one number: an extension is compared with each
// listed one at once.
constexpr std::uint32_t Key(std::string_view ext) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(ext[0])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(ext[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(ext[2]));
}

// Columns a to b of a line with trailing blanks removed.
std::string_view Field(std::string_view line, int a, int b) { return TrimmedRight(CharsOf(line, a, b)); }

// The lists are long and their fields have a fixed form, so the fields of
// every line are cut and read in place below, and a field of another form
// goes the way above.

// Field(line, 21, 32), the file name: a name of twelve characters fills
// the field.
std::string_view NameField(std::string_view line) {
  if (line.size() >= 32 && line[31] != ' ') return line.substr(20, 12);
  return Field(line, 21, 32);
}

// The first `count` (1 to 8) bytes at `at`, all digits, as a number: the
// digits moved to the top of a word, below them zeros, and eight digits
// read at once.
std::uint32_t Digits(const char* at, std::size_t count) {
  std::uint64_t word;
  std::memcpy(&word, at, 8);
  word = (word - 0x3030303030303030ull) << (8 * (8 - count));
  word = word * 10 + (word >> 8);
  word = ((word & 0x000000FF000000FFull) * (100 + (1000000ull << 32)) +
          ((word >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32))) >> 32;
  return static_cast<std::uint32_t>(word);
}

// TextToInt32(Field(line, a, b)) of a line from NextLines: a number of one
// to nine digits at the field's start with only blanks after it, the form
// of every list line's numbers, is read in place, sixteen bytes tested at
// a time; any other field as TextToInt32 reads it.
std::int32_t NumberField(std::string_view line, std::size_t a, std::size_t b) {
#if defined(__SSE2__)
  static_assert(LineReader::kReadPastLine >= 16);
  if (line.size() >= a) {
    const char* field = line.data() + a - 1;
    const std::size_t size = std::min(b - a + 1, line.size() - (a - 1));
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field));
    const unsigned digitBits = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpgt_epi8(head, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(head, _mm_set1_epi8('9' + 1)))));
    const std::size_t digits = std::min<std::size_t>(static_cast<std::size_t>(std::countr_one(digitBits)), size);
    bool blanks = digits >= 1 && digits <= 9;
    // The bytes from the digits' end to the field's end are blanks.
    for (std::size_t at = 0; blanks && at < size; at += 16) {
      const __m128i block = at == 0 ? head : _mm_loadu_si128(reinterpret_cast<const __m128i*>(field + at));
      const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(' '))));
      const std::size_t from = digits > at ? std::min<std::size_t>(digits - at, 16) : 0;
      const std::size_t to = std::min<std::size_t>(size - at, 16);
      const unsigned wanted = ((1u << to) - 1) & ~((1u << from) - 1);
      blanks = (others & wanted) == 0;
    }
    if (blanks) {
      if (digits <= 8) return static_cast<std::int32_t>(Digits(field, digits));
      return static_cast<std::int32_t>(Digits(field, 8) * 10 + static_cast<unsigned>(field[8] - '0'));
    }
  }
#endif
  return TextToInt32(Field(line, static_cast<int>(a), static_cast<int>(b)));
}

// A reading of the lines in blocks (LineReader::NextLines).
constexpr std::size_t kLinesAtOnce = 256;

// Sums of sizes and rates are signed 32-bit and wrap around as such.
std::int32_t Add32(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// A mail line is at least 32 bytes long (its name ends in column 32), so
// the node's columns 1-18 are all there: the lines whose columns are the
// same are of the same node, compared without cutting the blanks.
struct NodeGroup {
  char columns[18] = {};
  std::int32_t bytes = 0;
  std::int32_t rates = 0;
  std::int32_t count = 0;

  bool SameNode(const NodeGroup& other) const { return std::memcmp(columns, other.columns, sizeof columns) == 0; }
  // The sums of a group's lines read in two parts.
  void Join(const NodeGroup& rest) {
    bytes = Add32(bytes, rest.bytes);
    rates = Add32(rates, rest.rates);
    count += rest.count;
  }
};

void WriteGroup(TextWriter& out, const NodeGroup& group) {
  std::string line = "   ";
  line += LeftJustify(TrimmedRight(std::string_view(group.columns, sizeof group.columns)), 45);
  line += LeftJustify(Int32ToText(BytesToKb(group.bytes)), 16);
  line += Int32ToText(group.rates / group.count);
  out.Line(line);
}

// The mail lines of a list taken one after the other, their nodes' groups
// handed to `done` as each ends.
template <typename Done>
class Grouping {
 public:
  explicit Grouping(Done done) : done_(std::move(done)) {}

  void TakeAll(LineReader& in) {
    std::string_view lines[kLinesAtOnce];
    while (const std::size_t n = in.NextLines(lines)) {
      for (const std::string_view line : std::span(lines, n)) Take(line);
    }
    if (group_.count > 0) done_(group_);
  }

 private:
  void Take(std::string_view line) {
    if (!IsMailName(NameField(line))) return;
    // The list is sorted, so a node's mail lines stand together; lines that
    // are not mail may come between them without splitting the group. The
    // numbers' leading blanks are passed over by the number reading.
    const std::int32_t bytes = NumberField(line, 41, 60);
    const std::int32_t rate = NumberField(line, 61, 255);
    if (group_.count > 0 && std::memcmp(line.data(), group_.columns, sizeof group_.columns) != 0) {
      done_(group_);
      group_ = NodeGroup{};
    }
    if (group_.count == 0) std::memcpy(group_.columns, line.data(), sizeof group_.columns);
    group_.bytes = Add32(group_.bytes, bytes);
    group_.rates = Add32(group_.rates, rate);
    ++group_.count;
  }

  NodeGroup group_;
  Done done_;
};

// The lines of the files listed, made from the list's lines into `out`
// (anything with Line()).
template <typename Out>
void ListFiles(LineReader& in, Out& out) {
  std::string_view lines[kLinesAtOnce];
  std::string_view words[4];
  // "   ", words 1 and 2 and the kilobytes of word 3 in columns of 21, 24
  // and 16 (cut to them), word 4 as it stands: the columns are laid out in
  // place over blanks.
  constexpr std::size_t kColumns = 3 + 21 + 24 + 16;
  char text[kColumns + kMaxLine];
  auto put = [&text](std::size_t at, std::string_view word, std::size_t width) {
    if (!word.empty()) std::memcpy(text + at, word.data(), std::min(word.size(), width));
  };
  while (const std::size_t n = in.NextLines(lines)) {
    for (const std::string_view line : std::span(lines, n)) {
      if (!IsListedFileName(NameField(line))) continue;
      FirstWordsOf(line, words);
      std::memset(text, ' ', kColumns);
      put(3, words[0], 21);
      put(24, words[1], 24);
      std::to_chars(text + 48, text + kColumns, BytesToKb(NumberField(words[2], 1, words[2].size())));
      put(kColumns, words[3], kMaxLine);
      out.Line(std::string_view(text, kColumns + words[3].size()));
    }
  }
}

}  // namespace

std::int32_t BytesToKb(std::int32_t n) {
  std::int32_t kb = n / 1024;
  if (n % 1024 > 511) ++kb;
  return kb == 0 ? 1 : kb;
}

bool IsMailName(std::string_view name) {
  if (name.size() != 12) return false;
  const std::uint32_t ext = Key(Extension(name));
  bool mailKind = ext == Key("TIC") || ext == Key("PKT") || OneOf(name[9], "WTMSF");
  return mailKind && name[10] != 'X';
}

bool IsListedFileName(std::string_view name) {
  if (name.size() != 12) return true;
  const std::uint32_t ext = Key(Extension(name));
  static constexpr std::uint32_t kListed[] = {Key("ZIP"), Key("ARJ"), Key("ARC"), Key("LZH"),
                                              Key("PAK"), Key("ZOO"), Key("TXT")};
  for (const std::uint32_t listed : kListed) {
    if (ext == listed) return true;
  }
  if (IsDigit(name[9]) || OneOf(name[9], "SMTWF")) return false;
  return !(ext == Key("PKT") || ext == Key("REQ") || ext == Key("TIC"));
}

void MailTotals(const std::string& input, const std::string& output) {
  if (!digest::FileExists(input)) return;
  LineReader in = digest::OpenFittedReader(input);
  TextWriter out = TextWriter::Create(output);
  auto write = [&out](const NodeGroup& group) { WriteGroup(out, group); };
  // Read in parts, a group of one node may end a part and go on in the
  // next: the parts' groups are joined where they meet.
  NodeGroup joined;
  const bool inParts = ReadInParts<std::vector<NodeGroup>>(
      in.path(),
      [](LineReader& part, std::vector<NodeGroup>& groups) {
        groups.clear();
        Grouping([&groups](const NodeGroup& group) { groups.push_back(group); }).TakeAll(part);
      },
      [&](const std::vector<NodeGroup>& groups) {
        for (const NodeGroup& group : groups) {
          if (joined.count > 0 && joined.SameNode(group)) {
            joined.Join(group);
            continue;
          }
          if (joined.count > 0) write(joined);
          joined = group;
        }
      });
  if (inParts) {
    if (joined.count > 0) write(joined);
  } else {
    Grouping(write).TakeAll(in);
  }
  in.Close();
  out.Close();
}

void FileList(const std::string& input, const std::string& output) {
  if (!digest::FileExists(input)) return;
  LineReader in = digest::OpenFittedReader(input);
  TextWriter out = TextWriter::Create(output);
  const bool inParts = ReadInParts<TextBlock>(
      in.path(),
      [](LineReader& part, TextBlock& block) {
        block.text.clear();
        ListFiles(part, block);
      },
      [&out](const TextBlock& block) { out.Raw(block.text); });
  if (!inParts) ListFiles(in, out);
  in.Close();
  out.Close();
}

}  // namespace talverin::reports
