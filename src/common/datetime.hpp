// Points in time as the packed DOS date-time, and the date-and-time text
// "dd Mon yy  hh:mm.ss" that the log-derived values use.
//
// PackedDateTime bits: 25-31 year-1980, 21-24 month, 16-20 day, 11-15 hour,
// 5-10 minute, 0-4 second div 2. Packing adds the shifted fields without
// masking, each 16-bit half in wrapping 16-bit arithmetic.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/clock.hpp"

namespace talverin {

using PackedDateTime = std::int32_t;

PackedDateTime PackDateTime(int year, int month, int day, int hour, int minute, int second);
PackedDateTime PackStampText(std::string_view text);
std::string StampText(PackedDateTime value);
std::string NowStampText();
unsigned char UpCase437(unsigned char c);

// "Jan".."Dec" (month 1-12); "???" for any other month.
std::string MonthAbbrev(int month);
// "January".."December" (month 1-12) and "Sunday".."Saturday" (0-6).
const char* MonthName(int month);
const char* WeekdayName(int weekday);

// The fields of a packed value as they stand (a damaged value can give month
// 0 or 13 to 15, day 0); the weekday is worked out from them.
LocalTime UnpackDos(PackedDateTime value);
// The clock's moment packed (two-second resolution).
PackedDateTime PackLocalTime(const LocalTime& t);

}  // namespace talverin
