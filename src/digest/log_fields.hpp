// Fields cut out of mailer log lines. All are pure functions of their text.
#pragma once

#include <string>
#include <string_view>

namespace talverin::digest {

// A date header: the mailer writes its day headers from the first column
// ("----------  Mon 15 Aug 94"). A "---" anywhere else (a sysop's chat
// line, a file name) is part of an ordinary entry.
inline constexpr std::string_view kDateHeaderMark = "---";
inline bool IsDateHeader(std::string_view line) { return line.starts_with(kDateHeaderMark); }

// Each field that is a piece of its line is also given as a view into the
// line (the ...In forms), for the passes that cut fields from every line and
// keep none of them past the next line.
std::string_view HeaderTextIn(std::string_view line);
std::string_view EntryTimeIn(std::string_view line);
std::string_view EntryTextIn(std::string_view line);
std::string_view FileNameIn(std::string_view line);
std::string_view ByteCountIn(std::string_view line);
std::string_view RequestedItemIn(std::string_view line);
std::string_view AfterLastCommaIn(std::string_view line);
std::string_view BetweenCommasIn(std::string_view line);
std::string_view CpsIn(std::string_view line);

std::string HeaderText(std::string_view line);
std::string HeaderDate(std::string_view headerText);
std::string EntryTime(std::string_view line);
std::string PointTime(std::string_view timeText);
std::string EntryText(std::string_view line);
std::string FileNameOfPath(std::string_view line);
std::string PathFromDrive(std::string_view line);
std::string ByteCountText(std::string_view line);
std::string RequestedItem(std::string_view line);
std::string AfterLastComma(std::string_view line);
std::string BetweenCommas(std::string_view line);
std::string CpsText(std::string_view line);

}  // namespace talverin::digest
