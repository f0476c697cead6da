// A generator of binkd logs for the benchmark: sessions in and out that run
// side by side, so that their lines interleave, with binkd's handshake
// lines, refused calls, failed sessions and the managers' lines. The same
// seed and size always give the same log.
#pragma once

#include <cstdint>
#include <string>

namespace talverin::bench {

struct GeneratedBinkdLog {
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;
  std::uint64_t sessions = 0;
  std::uint64_t transfers = 0;
};

GeneratedBinkdLog GenerateBinkdLog(const std::string& path, std::uint64_t targetBytes, std::uint32_t seed);

}  // namespace talverin::bench
