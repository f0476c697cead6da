// Fixed-width little-endian values and text fields in byte buffers.
//
// Every binary record of talverin and of the message bases it writes is built
// from these helpers: put_* appends to a buffer, get_* reads at an offset of a
// view. Readers never go past the view; a short view reads as zero bytes, so
// callers check record sizes before decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talverin {

using Bytes = std::vector<std::uint8_t>;

inline void put_u8(Bytes& b, std::uint8_t v) { b.push_back(v); }
inline void put_u16le(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_u32le(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_i32le(Bytes& b, std::int32_t v) { put_u32le(b, static_cast<std::uint32_t>(v)); }

// A length byte followed by room for `room` characters; the text is cut to the
// room and the unused room is zero-filled.
inline void put_pascal(Bytes& b, std::string_view text, std::size_t room) {
  std::size_t n = text.size() < room ? text.size() : room;
  if (n > 255) n = 255;
  b.push_back(static_cast<std::uint8_t>(n));
  b.insert(b.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  b.insert(b.end(), room - n, 0);
}
// A NUL-terminated text in a field of `room` bytes; the text is cut so that
// it keeps its NUL when shorter than the room (`keepNul`), and the rest of
// the field is zero-filled.
inline void put_cstr(Bytes& b, std::string_view text, std::size_t room, bool keepNul = true) {
  std::size_t max = keepNul && room > 0 ? room - 1 : room;
  std::size_t n = text.size() < max ? text.size() : max;
  b.insert(b.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  b.insert(b.end(), room - n, 0);
}
inline void put_raw(Bytes& b, std::string_view text) { b.insert(b.end(), text.begin(), text.end()); }
inline void put_zeros(Bytes& b, std::size_t n) { b.insert(b.end(), n, 0); }

inline std::uint8_t get_u8(std::string_view v, std::size_t at) {
  return at < v.size() ? static_cast<std::uint8_t>(v[at]) : 0;
}
inline std::uint16_t get_u16le(std::string_view v, std::size_t at) {
  return static_cast<std::uint16_t>(get_u8(v, at) | (get_u8(v, at + 1) << 8));
}
inline std::uint32_t get_u32le(std::string_view v, std::size_t at) {
  std::uint32_t r = 0;
  for (int i = 3; i >= 0; --i) r = (r << 8) | get_u8(v, at + static_cast<std::size_t>(i));
  return r;
}
inline std::int32_t get_i32le(std::string_view v, std::size_t at) {
  return static_cast<std::int32_t>(get_u32le(v, at));
}
inline std::int16_t get_i16le(std::string_view v, std::size_t at) {
  return static_cast<std::int16_t>(get_u16le(v, at));
}
// A length-prefixed field of `room` characters; a length byte above the room
// reads as the whole room.
inline std::string get_pascal(std::string_view v, std::size_t at, std::size_t room) {
  std::size_t n = get_u8(v, at);
  if (n > room) n = room;
  if (at + 1 >= v.size()) return {};
  return std::string(v.substr(at + 1, n));
}
// A NUL-terminated field of `room` bytes (the text ends at the first NUL or
// at the end of the room).
inline std::string get_cstr(std::string_view v, std::size_t at, std::size_t room) {
  if (at >= v.size()) return {};
  std::string_view f = v.substr(at, room);
  std::size_t nul = f.find('\0');
  return std::string(nul == std::string_view::npos ? f : f.substr(0, nul));
}

inline std::string_view as_view(const Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace talverin
