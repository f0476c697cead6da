// Test support for JAM bases: the four files as bytes, and the messages
// decoded straight from them through the record codecs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/jam_area.hpp"
#include "msgbase/jam_records.hpp"
#include "support/testkit.hpp"

namespace talverin::msgbase::testing {

struct JamFiles {
  std::string jhr, jdt, jdx, jlr;
  friend bool operator==(const JamFiles&, const JamFiles&) = default;
};

inline JamFiles ReadJam(const std::string& base) {
  return {testkit::ReadFile(base + ".jhr"), testkit::ReadFile(base + ".jdt"),
          testkit::ReadFile(base + ".jdx"), testkit::ReadFile(base + ".jlr")};
}

inline void WriteJam(const std::string& base, const JamFiles& f) {
  testkit::WriteFile(base + ".jhr", f.jhr);
  testkit::WriteFile(base + ".jdt", f.jdt);
  testkit::WriteFile(base + ".jdx", f.jdx);
  testkit::WriteFile(base + ".jlr", f.jlr);
}

struct JamMessage {
  jam::IndexRecord index;
  jam::MessageHeader header;
  std::string text;
  // The data of the first subfield with this id, or "(none)".
  std::string Field(std::uint16_t id) const {
    for (const auto& s : header.subfields) {
      if (s.id == id) return s.data;
    }
    return "(none)";
  }
};

// Every message of the base, in index order, decoded by the records'
// layout; a record that does not decode fails the test. A record of a
// deleted message (offset 0xFFFFFFFF) gives an empty message.
inline std::vector<JamMessage> DecodeJam(const JamFiles& f) {
  std::vector<JamMessage> out;
  for (std::size_t at = 0; at + jam::kIndexRecordSize <= f.jdx.size(); at += jam::kIndexRecordSize) {
    JamMessage m;
    m.index = jam::DecodeIndex(f.jdx, at);
    if (m.index.headerOffset == jam::kNoCrc) {
      out.push_back(std::move(m));
      continue;
    }
    std::string_view hdr = std::string_view(f.jhr).substr(std::min<std::size_t>(m.index.headerOffset, f.jhr.size()));
    EXPECT_TRUE(jam::DecodeFixed(hdr, m.header)) << "header of record " << at / 8;
    EXPECT_TRUE(jam::DecodeSubfields(hdr.substr(jam::kFixedHeaderSize, m.header.subfieldLength),
                                     m.header.subfields));
    EXPECT_LE(std::size_t{m.header.textOffset} + m.header.textLength, f.jdt.size());
    m.text = f.jdt.substr(std::min<std::size_t>(m.header.textOffset, f.jdt.size()), m.header.textLength);
    out.push_back(std::move(m));
  }
  return out;
}

inline jam::BaseHeader BaseOf(const JamFiles& f) {
  jam::BaseHeader h;
  EXPECT_TRUE(jam::Decode(f.jhr, h));
  return h;
}

// A new empty base at `base`.
inline void CreateJam(const std::string& base) {
  JamArea area;
  area.SetPath(base);
  ASSERT_EQ(area.Create(0, 0), 0);
}

}  // namespace talverin::msgbase::testing
