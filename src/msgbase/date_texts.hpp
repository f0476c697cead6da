// The date and time texts of message headers, the two-digit year window,
// the DOS packed date-time of the headers and seconds since 1970.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "common/datetime.hpp"

namespace talverin::msgbase {

// "Jan".."Dec"; "???" for any other month (common/datetime.hpp).
using talverin::MonthAbbrev;
// "JAN".."DEC" compared with the upper-cased text: 1..12, or 0.
int MonthFromAbbrev(std::string_view text);

// Two-digit years: 80..99 are 1980..1999, 00..79 are 2000..2079. A number
// outside 0..99 counts as 0.
int FullYear(int twoDigitYear);

// The fields of a packed DOS date-time, taken by their bits.
using talverin::UnpackDos;  // common/datetime.hpp
std::uint16_t DosDateWord(PackedDateTime value);
std::uint16_t DosTimeWord(PackedDateTime value);

// "MM-DD-YY" and HH:MM:SS of a packed DOS date-time.
std::string DateText(PackedDateTime value);
std::string TimeText(PackedDateTime value);

// The moment named by a "MM-DD-YY" date text and an HH:MM time text (year
// window above, seconds 0); parts that are not numbers count as 0.
LocalTime TimeOfTexts(std::string_view dateText, std::string_view timeText);

// Writes date and time values over a template of up to 15 characters: DD
// day, YY year (YYYY four digits), MM month, HH hour (blank-filled), SS
// seconds, II minutes, NNN month name; tokens are found without regard to
// case, each at its first occurrence.
std::string FormatDateTemplate(const LocalTime& t, std::string_view templ);

// Local time as seconds since 1 Jan 1970, no time zone applied, and back.
std::uint32_t SecondsSince1970(const LocalTime& t);
LocalTime TimeOfSeconds(std::uint32_t seconds);

// The current moment of the clock, packed (two-second resolution).
PackedDateTime PackedNow();

}  // namespace talverin::msgbase
