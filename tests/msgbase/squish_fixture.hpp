// Test support for Squish bases: bytes built field by field from the
// published layout (never through the code under test), and a walker that
// checks a base the way another Squish program would read it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "msgbase/squish_records.hpp"

namespace talverin::msgbase::testing {

// The base record's fields that a test sets; all others are 0, the length
// 256 and the frame-header length 28.
struct SqBase {
  std::uint32_t count = 0;
  std::uint32_t neverPurged = 0;
  std::uint32_t nextUnique = 1;
  std::uint32_t first = 0, last = 0;
  std::uint32_t firstFree = 0, lastFree = 0;
  std::uint32_t end = 256;
  std::uint32_t limit = 0;
};

inline std::string BaseRecordBytes(const SqBase& b) {
  Bytes r;
  put_u16le(r, 256);
  put_u16le(r, 0);
  put_u32le(r, b.count);
  put_u32le(r, b.count);  // highest message
  put_u32le(r, b.neverPurged);
  put_u32le(r, 0);  // high-water mark
  put_u32le(r, b.nextUnique);
  put_cstr(r, "netmail", 80);
  put_u32le(r, b.first);
  put_u32le(r, b.last);
  put_u32le(r, b.firstFree);
  put_u32le(r, b.lastFree);
  put_u32le(r, b.end);
  put_u32le(r, b.limit);
  put_u16le(r, 0);   // days to keep
  put_u16le(r, 28);  // frame-header length
  put_zeros(r, 124);
  return std::string(as_view(r));
}

inline std::string FrameBytes(std::uint32_t next, std::uint32_t prev, std::uint32_t frameLength,
                              std::uint32_t messageLength, std::uint16_t type) {
  Bytes r;
  put_u32le(r, 0xAFAE4453);
  put_u32le(r, next);
  put_u32le(r, prev);
  put_u32le(r, frameLength);
  put_u32le(r, messageLength);
  put_u32le(r, 0);
  put_u16le(r, type);
  put_u16le(r, 0);
  return std::string(as_view(r));
}

// A message header that names only its receiver, then the text and a NUL.
inline std::string MessageBytes(const std::string& to, const std::string& text) {
  Bytes r;
  put_zeros(r, 40);
  put_cstr(r, to, 36);
  put_zeros(r, 238 - 76);
  put_raw(r, text);
  put_u8(r, 0);
  return std::string(as_view(r));
}

// A whole message frame whose room is exactly its message.
inline std::string MessageFrame(std::uint32_t next, std::uint32_t prev, const std::string& to,
                                const std::string& text) {
  std::string m = MessageBytes(to, text);
  auto n = static_cast<std::uint32_t>(m.size());
  return FrameBytes(next, prev, n, n, 0) + m;
}

// A free frame with `room` bytes of leftovers behind its header.
inline std::string FreeFrame(std::uint32_t next, std::uint32_t prev, std::uint32_t room) {
  return FrameBytes(next, prev, room, 0, 1) + std::string(room, '\xEE');
}

inline std::string IndexBytes(const std::vector<squish::IndexRecord>& records) {
  Bytes r;
  for (const auto& x : records) {
    put_u32le(r, x.frame);
    put_u32le(r, x.unique);
    put_u32le(r, x.hash);
  }
  return std::string(as_view(r));
}

inline void Poke32(std::string& bytes, std::size_t at, std::uint32_t v) {
  Bytes b;
  put_u32le(b, v);
  bytes.replace(at, 4, as_view(b));
}

// What a walk over a consistent base found.
struct Walked {
  std::vector<std::uint32_t> messages;  // message frames in chain order
  std::vector<std::uint32_t> free;      // free frames in chain order
  std::vector<std::uint32_t> uniques;   // unique numbers in index order
  std::vector<std::string> texts;       // message texts up to their NUL
  std::vector<std::string> controls;    // control information, as stored
};

// Walks both chains forward and back and checks every frame, the base
// record's ends and counters, and every index record against its frame.
inline ::testing::AssertionResult SquishBaseIsConsistent(const std::string& sqd, const std::string& sqi,
                                                         Walked* out = nullptr) {
  auto fail = [](const std::string& why) { return ::testing::AssertionFailure() << why; };
  if (sqd.size() < 256) return fail("data file shorter than its base record");
  std::uint32_t count = get_u32le(sqd, 4);
  if (get_u32le(sqd, 8) != count) return fail("highest message differs from the count");
  std::uint32_t end = get_u32le(sqd, 120);
  if (end != sqd.size()) return fail("end of data " + std::to_string(end) + " but file size " + std::to_string(sqd.size()));
  Walked w;
  std::set<std::uint32_t> seen;
  auto walk = [&](std::uint32_t first, std::uint32_t last, std::uint16_t type,
                  std::vector<std::uint32_t>& frames) -> std::string {
    std::uint32_t prev = 0;
    for (std::uint32_t at = first; at != 0;) {
      if (at < 256 || std::size_t{at} + 28 > sqd.size()) return "link " + std::to_string(at) + " outside the data";
      if (!seen.insert(at).second) return "frame " + std::to_string(at) + " reached twice";
      if (get_u32le(sqd, at) != 0xAFAE4453) return "no frame identifier at " + std::to_string(at);
      if (get_u16le(sqd, at + 24) != type) return "wrong frame type at " + std::to_string(at);
      if (get_u32le(sqd, at + 8) != prev) return "back link of " + std::to_string(at) + " wrong";
      if (std::size_t{at} + 28 + get_u32le(sqd, at + 12) > sqd.size()) return "frame past the end";
      frames.push_back(at);
      prev = at;
      at = get_u32le(sqd, at + 4);
    }
    if (prev != last) return "last frame " + std::to_string(last) + " is not the chain's end";
    return "";
  };
  std::string why = walk(get_u32le(sqd, 104), get_u32le(sqd, 108), 0, w.messages);
  if (why.empty()) why = walk(get_u32le(sqd, 112), get_u32le(sqd, 116), 1, w.free);
  if (!why.empty()) return fail(why);
  // Walking back from the last frame meets the same frames.
  for (std::size_t i = w.messages.size(); i-- > 1;) {
    if (get_u32le(sqd, w.messages[i] + 8) != w.messages[i - 1]) return fail("chain differs walked back");
  }
  if (w.messages.size() != count) return fail("chain holds " + std::to_string(w.messages.size()) + " of " + std::to_string(count) + " messages");
  // No two frames overlap.
  std::vector<std::uint32_t> all = w.messages;
  all.insert(all.end(), w.free.begin(), w.free.end());
  std::sort(all.begin(), all.end());
  for (std::size_t i = 0; i + 1 < all.size(); ++i) {
    if (std::size_t{all[i]} + 28 + get_u32le(sqd, all[i] + 12) > all[i + 1]) return fail("frames overlap");
  }
  if (sqi.size() != std::size_t{count} * 12) return fail("index holds " + std::to_string(sqi.size()) + " bytes for " + std::to_string(count) + " messages");
  std::uint32_t nextUnique = get_u32le(sqd, 20);
  for (std::size_t k = 0; k < count; ++k) {
    std::uint32_t frame = get_u32le(sqi, 12 * k);
    std::uint32_t unique = get_u32le(sqi, 12 * k + 4);
    std::uint32_t hash = get_u32le(sqi, 12 * k + 8);
    if (frame != w.messages[k]) return fail("index record " + std::to_string(k + 1) + " names another frame");
    if (unique >= nextUnique || (k > 0 && unique <= w.uniques.back())) return fail("unique numbers out of order");
    std::string header = sqd.substr(frame + 28, 238);
    if (hash != squish::ReceiverHash(get_cstr(header, 40, 36))) return fail("receiver hash wrong");
    std::uint32_t length = get_u32le(sqd, frame + 16);
    std::uint32_t control = get_u32le(sqd, frame + 20);
    if (std::uint64_t{238} + control > length) return fail("control information longer than the message");
    std::string text = sqd.substr(frame + 28 + 238 + control, length - 238 - control);
    w.uniques.push_back(unique);
    w.controls.push_back(sqd.substr(frame + 28 + 238, control));
    w.texts.push_back(text.substr(0, text.find('\0')));
  }
  if (out != nullptr) *out = w;
  return ::testing::AssertionSuccess();
}

}  // namespace talverin::msgbase::testing
