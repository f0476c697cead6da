/*
 * Gives the program its time through a replaceable clock, falling back to the system's local time
 * when none is installed, and works out weekdays for dates built by hand.
 */
#include "common/clock.hpp"

#include <time.h>

namespace talverin {

namespace {

class SystemClock : public Clock {
 public:
  LocalTime Now() override {
    time_t t = time(nullptr);
    struct tm tm;
    localtime_r(&t, &tm);
    LocalTime r;
    r.year = tm.tm_year + 1900;
    r.month = tm.tm_mon + 1;
    r.day = tm.tm_mday;
    r.weekday = tm.tm_wday;
    r.hour = tm.tm_hour;
    r.minute = tm.tm_min;
    // tm_sec may be 60 in a leap second; it is held at 59.
    r.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    return r;
  }
  void SleepMs(int ms) override {
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // An interrupted nanosleep stores the time left in ts, so the next round sleeps only the
    // remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
  }
};

Clock* installedClock = nullptr;

}  // namespace

Clock& TheClock() {
  static SystemClock system;
  return installedClock ? *installedClock : system;
}

void SetClock(Clock* clock) { installedClock = clock; }

int WeekdayOf(int year, int month, int day) {
  static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count with the year before, which puts the leap day last.
  if (month < 3) year -= 1;
  // A packed date read from a file can carry month 0 (or 13 to 15); it
  // still picks a row of the table.
  int row = ((month - 1) % 12 + 12) % 12;
  // 0 is Sunday: 14 March 2024 gives 2024 + 506 - 20 + 5 + 2 + 14 = 2531, and 2531 % 7 = 4,
  // Thursday.
  return (year + year / 4 - year / 100 + year / 400 + offsets[row] + day) % 7;
}

LocalTime MakeTime(int year, int month, int day, int hour, int minute, int second) {
  LocalTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.weekday = WeekdayOf(year, month, day);
  return t;
}

}  // namespace talverin
