// The lines of the log copy in a dial-up mailer's layout, "<marker>
// hh:mm:ss  <text>" under date headers "----------  Wed 23 Dec 26", made
// from a log of another layout. The lines of each block of that log go
// into a room of bytes of their own, which is written to the copy while
// the writer goes on in another: kReadAheadBlocks rooms in turn. Lines can
// be held back, to be taken back later or released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "common/read_ahead.hpp"

namespace talverin::digest {

class DialupWriter {
 public:
  DialupWriter();

  // "<marker> hh:mm:ss  <text>" at `at` (seconds counted from day 0 of
  // DayNumber), the text given in pieces; a date header first whenever the
  // day differs from that of the line before.
  template <typename... Pieces>
  void Entry(char marker, std::int64_t at, const Pieces&... text) {
    const std::int64_t day = (at >= 0 ? at : at - 86399) / 86400;
    if (!headerWritten_ || day != headerDay_) Header(day);
    std::size_t length = 0;
    ((length += std::string_view(text).size()), ...);
    char* p = Room(length + 14);
    p[0] = marker;
    p[1] = ' ';
    const int ofDay = static_cast<int>(at - day * 86400);
    Pair(p + 2, ofDay / 3600);
    p[4] = ':';
    Pair(p + 5, ofDay / 60 % 60);
    p[7] = ':';
    Pair(p + 8, ofDay % 60);
    p[10] = ' ';
    p[11] = ' ';
    p += 12;
    ((p = Put(p, std::string_view(text))), ...);
    p[0] = '\r';
    p[1] = '\n';
    used_ += length + 14;
    if (holding_ && used_ - mark_ > kMostHeld) {
      holding_ = false;
      gaveUp_ = true;
    }
  }

  // Goes on in room `room`; what is held back moves there with it.
  void Into(std::size_t room);
  // The lines of the current room that no Hold keeps back.
  std::string_view Final() const;

  // What is written from now on may be taken back, until Release.
  void Hold();
  void Release() {
    holding_ = false;
    gaveUp_ = false;
  }
  // Drops what was written since Hold; false when more was written than a
  // room holds back, and it is final.
  bool TakeBack();
  // Everything written is final.
  void Close();

 private:
  // More than this is not held back.
  static constexpr std::size_t kMostHeld = 512 * 1024;

  struct Bytes {
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;
  };

  static void Pair(char* p, int v) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    std::memcpy(p, kPairs + 2 * v, 2);
  }
  static char* Put(char* p, std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
  }
  char* Room(std::size_t length) {
    if (used_ + length > room_->capacity) Grow(used_ + length);
    return room_->data.get() + used_;
  }
  void Grow(std::size_t size);
  void Header(std::int64_t dayNumber);

  Bytes rooms_[kReadAheadBlocks];
  Bytes* room_;
  std::size_t used_ = 0;
  std::int64_t headerDay_ = 0;
  bool headerWritten_ = false;
  bool holding_ = false, gaveUp_ = false;
  std::size_t mark_ = 0;
  std::int64_t markHeaderDay_ = 0;
  bool markHeaderWritten_ = false;
};

}  // namespace talverin::digest
