// The checksum of a name that JAM indexes and Ezycom's receiver list use.
#pragma once

#include <cstdint>
#include <string_view>

namespace talverin::msgbase {

// The reflected CRC-32 (polynomial 0xEDB88320) of the name with A-Z folded
// to a-z, started at 0xFFFFFFFF and not inverted at the end: an empty name
// gives 0xFFFFFFFF.
std::uint32_t NameCrc(std::string_view name);

// The same with a-z folded to A-Z instead (Ezycom's receiver checksum).
std::uint32_t UpperNameCrc(std::string_view name);

// One step of the reflected CRC-32 over a byte.
std::uint32_t Crc32Step(std::uint32_t crc, unsigned char c);

}  // namespace talverin::msgbase
