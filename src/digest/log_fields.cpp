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

std::string_view HeaderTextIn(std::string_view line) { return TrimmedRight(CharsFromOf(line, 13)); }
std::string_view EntryTimeIn(std::string_view line) { return CharsOf(line, 3, 10); }
std::string_view EntryTextIn(std::string_view line) { return CharsFromOf(line, 13); }

std::string_view FileNameIn(std::string_view line) {
  // Paths in the log may come from DOS ("\") or from this system ("/").
  int last = std::max(LastPosition('\\', line), LastPosition('/', line));
  return TrimmedRight(CharsFromOf(line, last + 1));
}

std::string_view ByteCountIn(std::string_view line) {
  return CharsOf(line, Position("(", line) + 1, Position("bytes)", line) - 2);
}

std::string_view RequestedItemIn(std::string_view line) { return CharsOf(line, 12, Position("requested", line) - 2); }

std::string_view AfterLastCommaIn(std::string_view line) {
  return TrimmedRight(CharsFromOf(line, LastPosition(',', line) + 2));
}

std::string_view BetweenCommasIn(std::string_view line) {
  return CharsOf(line, NthPosition(',', line, 1) + 2, NthPosition(',', line, 2) - 1);
}

std::string_view CpsIn(std::string_view line) {
  return CharsOf(line, LastPosition(',', line) + 2, Position("Cps", line) - 2);
}

std::string HeaderText(std::string_view line) { return std::string(HeaderTextIn(line)); }

std::string HeaderDate(std::string_view headerText) {
  // Without the weekday and its blank.
  return CharsFrom(Trim(headerText), 5);
}

std::string EntryTime(std::string_view line) { return std::string(EntryTimeIn(line)); }

std::string PointTime(std::string_view timeText) {
  if (timeText.empty()) return {};
  int n = NthPosition(':', timeText, 2);
  return Cut255(Chars(timeText, 1, n - 1) + "." + CharsFrom(timeText, n + 1));
}

std::string EntryText(std::string_view line) { return std::string(EntryTextIn(line)); }
std::string FileNameOfPath(std::string_view line) { return std::string(FileNameIn(line)); }

std::string PathFromDrive(std::string_view line) {
  // The first two colons are the clock time's; the third stands after the
  // drive letter.
  return CharsFrom(line, NthPosition(':', line, 3) - 1);
}

std::string ByteCountText(std::string_view line) { return std::string(ByteCountIn(line)); }
std::string RequestedItem(std::string_view line) { return std::string(RequestedItemIn(line)); }
std::string AfterLastComma(std::string_view line) { return std::string(AfterLastCommaIn(line)); }
std::string BetweenCommas(std::string_view line) { return std::string(BetweenCommasIn(line)); }
std::string CpsText(std::string_view line) { return std::string(CpsIn(line)); }

}  // namespace talverin::digest
