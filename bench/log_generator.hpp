// A generator of realistic mailer logs for benchmarks and fuzz seeds.
//
// The log is a run of days, each opened by a date header line, filled with
// outgoing calls, incoming sessions, failed calls, file requests, events and
// the odd noise line: lines without a line end of their own kind (bare CR or
// LF), lines far beyond 255 bytes, stray bytes. The same seed and size always
// give the same log. The end-to-end runs over generated logs compare with
// goldens made from its logs: a change to what it writes means new goldens,
// made by a build known to be right.
#pragma once

#include <cstdint>
#include <string>

namespace talverin::bench {

struct GeneratedLog {
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;
  std::uint64_t connections = 0;
  std::uint64_t transfers = 0;
  // The date-and-time text ("dd Mon yy  hh:mm:ss") of an entry that stands
  // at about `markFraction` of the log, for a last-run record that makes the
  // period start there.
  std::string markStamp;
  std::uint64_t markOffset = 0;
};

// Writes about `targetBytes` bytes of log to `path`.
GeneratedLog GenerateLog(const std::string& path, std::uint64_t targetBytes, std::uint32_t seed,
                         double markFraction = 0.95);

// The same log in memory (small sizes: fuzz seeds and tests).
std::string GenerateLogText(std::uint64_t targetBytes, std::uint32_t seed);

}  // namespace talverin::bench
