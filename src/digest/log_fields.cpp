#include "digest/log_fields.hpp"

#include <algorithm>

#include "common/text.hpp"

// Column rules: an entry line holds its clock time in columns 3-10 and its
// text from column 13; a date header line holds "Ddd dd Mon yy" from
// column 13. Fields are cut by column or by the position of a separator;
// where a separator is missing the positions fall back as the text helpers
// define (LastPosition 0, NthPosition the length, Position 0), so no
// extractor fails on an odd line.

namespace talverin::digest {

std::string HeaderText(std::string_view line) { return TrimRight(CharsFrom(line, 13)); }

std::string HeaderDate(std::string_view headerText) {
  // Without the weekday and its blank.
  return CharsFrom(Trim(headerText), 5);
}

std::string EntryTime(std::string_view line) { return Chars(line, 3, 10); }

std::string PointTime(std::string_view timeText) {
  if (timeText.empty()) return {};
  int n = NthPosition(':', timeText, 2);
  return Cut255(Chars(timeText, 1, n - 1) + "." + CharsFrom(timeText, n + 1));
}

std::string EntryText(std::string_view line) { return CharsFrom(line, 13); }

std::string FileNameOfPath(std::string_view line) {
  // Paths in the log may come from DOS ("\") or from this system ("/").
  int last = std::max(LastPosition('\\', line), LastPosition('/', line));
  return TrimRight(CharsFrom(line, last + 1));
}

std::string PathFromDrive(std::string_view line) {
  // The first two colons are the clock time's; the third stands after the
  // drive letter.
  return CharsFrom(line, NthPosition(':', line, 3) - 1);
}

std::string ByteCountText(std::string_view line) {
  return Chars(line, Position("(", line) + 1, Position("bytes)", line) - 2);
}

std::string RequestedItem(std::string_view line) { return Chars(line, 12, Position("requested", line) - 2); }

std::string AfterLastComma(std::string_view line) { return TrimRight(CharsFrom(line, LastPosition(',', line) + 2)); }

std::string BetweenCommas(std::string_view line) {
  return Chars(line, NthPosition(',', line, 1) + 2, NthPosition(',', line, 2) - 1);
}

std::string CpsText(std::string_view line) {
  return Chars(line, LastPosition(',', line) + 2, Position("Cps", line) - 2);
}

}  // namespace talverin::digest
