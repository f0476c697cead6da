// The local clock, read through one interface so tests can fix it.
#pragma once

namespace talverin {

struct LocalTime {
  int year = 1980;  // four digits
  int month = 1;    // 1-12
  int day = 1;      // 1-31
  int weekday = 2;  // 0 = Sunday
  int hour = 0;
  int minute = 0;
  int second = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() = 0;
  // Waits; a fixed clock only records the wait.
  virtual void SleepMs(int ms) = 0;
};

// The clock in force: the system's local time unless a test installed another.
Clock& TheClock();
void SetClock(Clock* clock);  // not owned; null restores the system clock

// A clock that stands still at a given moment (tests).
class FixedClock : public Clock {
 public:
  explicit FixedClock(LocalTime t) : now_(t) {}
  LocalTime Now() override { return now_; }
  void SleepMs(int ms) override { sleptMs += ms; }
  void Set(LocalTime t) { now_ = t; }
  long sleptMs = 0;

 private:
  LocalTime now_;
};

// Weekday (0 = Sunday) of a Gregorian date.
int WeekdayOf(int year, int month, int day);

// A LocalTime with its weekday worked out.
LocalTime MakeTime(int year, int month, int day, int hour, int minute, int second);

class ScopedClock {
 public:
  explicit ScopedClock(Clock& c) { SetClock(&c); }
  ~ScopedClock() { SetClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace talverin
