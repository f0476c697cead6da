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
