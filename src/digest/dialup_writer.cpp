/*
 * Lays out log lines and day headers in the current room and lets the latest be taken back. While
 * lines are held, mark_ splits the used_ bytes: Final shows those before it, TakeBack drops those
 * after it and Into carries them to the next room. Final must be read before Into, which changes
 * the room it shows.
 */
#include "digest/dialup_writer.hpp"

#include <algorithm>

#include "common/clock.hpp"
#include "common/datetime.hpp"
#include "digest/binkd_line.hpp"

namespace talverin::digest {

namespace {

constexpr std::size_t kFirstRoom = 256 * 1024;

}  // namespace

DialupWriter::DialupWriter() : room_(&rooms_[0]) { Grow(kFirstRoom); }

void DialupWriter::Grow(std::size_t size) {
  const std::size_t capacity = std::max({size, 2 * room_->capacity, kFirstRoom});
  std::unique_ptr<char[]> data(new char[capacity]);
  if (used_ > 0) std::memcpy(data.get(), room_->data.get(), used_);
  room_->data = std::move(data);
  room_->capacity = capacity;
}

void DialupWriter::Into(std::size_t room) {
  // The room left behind keeps its final lines for the file; the held ones
  // go on in the next.
  const std::size_t from = holding_ ? mark_ : used_, held = used_ - from;
  Bytes& last = *room_;
  room_ = &rooms_[room];
  if (room_ == &last) {
    std::memmove(last.data.get(), last.data.get() + from, held);
  } else {
    // Grow copies used_ bytes, a count that still belongs to the room left behind, so it is
    // cleared first.
    used_ = 0;
    if (held > room_->capacity || !room_->data) Grow(held);
    std::memcpy(room_->data.get(), last.data.get() + from, held);
  }
  used_ = held;
  mark_ = 0;
}

std::string_view DialupWriter::Final() const {
  return std::string_view(room_->data.get(), holding_ ? mark_ : used_);
}

void DialupWriter::Hold() {
  if (holding_) return;
  holding_ = true;
  mark_ = used_;
  markHeaderDay_ = headerDay_;
  markHeaderWritten_ = headerWritten_;
}

bool DialupWriter::TakeBack() {
  if (gaveUp_) return false;
  if (!holding_) return true;
  used_ = mark_;
  // A header cut off here must be written again, so the day state goes back with the bytes.
  headerDay_ = markHeaderDay_;
  headerWritten_ = markHeaderWritten_;
  holding_ = false;
  return true;
}

void DialupWriter::Close() { holding_ = false; }

void DialupWriter::Header(std::int64_t dayNumber) {
  headerWritten_ = true;
  headerDay_ = dayNumber;
  const Day day = DayOfNumber(dayNumber);
  // 12 + 3 + 1 + 2 + 1 + 3 + 1 + 2 bytes and the line end make 27.
  char* p = Room(27);
  p = Put(p, "----------  ");
  p = Put(p, std::string_view(WeekdayName(WeekdayOf(day.year, day.month, day.day)), 3));
  *p++ = ' ';
  Pair(p, day.day % 100);
  p[2] = ' ';
  p = Put(p + 3, std::string_view(MonthName(day.month), 3));
  *p++ = ' ';
  Pair(p, day.year % 100);
  p[2] = '\r';
  p[3] = '\n';
  used_ += 27;
}

}  // namespace talverin::digest
