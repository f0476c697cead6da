/*
 * Computes name checksums by folding each character's case and passing it through Crc32Step, which
 * looks up a table built at compile time.
 */
#include "msgbase/name_crc.hpp"

#include <array>

#include "common/text.hpp"

namespace talverin::msgbase {

namespace {

constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // Each pass consumes one bit of the index: 128 shifts down to 1 in seven passes, and the
    // eighth gives 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

}  // namespace

std::uint32_t Crc32Step(std::uint32_t crc, unsigned char c) {
  // The mask keeps the index within 0..255.
  return kTable[(crc ^ c) & 0xFF] ^ (crc >> 8);
}

std::uint32_t NameCrc(std::string_view name) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(AsciiLower(ch));
    crc = Crc32Step(crc, c);
  }
  return crc;
}

std::uint32_t UpperNameCrc(std::string_view name) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(AsciiUpper(ch));
    crc = Crc32Step(crc, c);
  }
  return crc;
}

}  // namespace talverin::msgbase
