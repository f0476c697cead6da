// The period of a run: where in the log copy the new entries begin, and the
// last-run record that carries the boundary from one run to the next.
#pragma once

#include <cstdint>
#include <string>

#include "common/datetime.hpp"
#include "common/line_reader.hpp"
#include "common/run_config.hpp"

namespace talverin::digest {

inline constexpr const char* kLogCopy = "TALVE.$$$";

// The 12-byte record of the last-run file, little-endian.
struct LastRunRecord {
  PackedDateTime lastRun = 0;
  PackedDateTime accumulatedSince = 0;
  std::int32_t accumulatedCost = 0;
};

struct LogPeriod {
  std::string periodStartDate;
  std::string periodStartTime;
  std::string lastEntryDate;
  std::string lastEntryTime;
  PackedDateTime periodStart = 0;
  PackedDateTime accumulationStart = 0;
  std::int32_t carriedCost = 0;
  // Whether a last-run file was found (set by LoadPeriod).
  bool hasLastRun = false;
  // Where the first new line of the copy begins, once a pass has found it.
  mutable std::int64_t startOffset = -1;
};

std::string LastRunFileName(const RunConfig& config);

void FindPeriodStartDate(const RunConfig& config, LogPeriod& period);
void FindPeriodStartTime(const RunConfig& config, LogPeriod& period);
void FindLastEntryDate(const RunConfig& config, LogPeriod& period);
void FindLastEntryTime(const RunConfig& config, LogPeriod& period);
void LoadPeriod(const RunConfig& config, LogPeriod& period);

// Moves the reader of the log copy to the first line of the period.
void SeekPeriodStart(LineReader& reader, const LogPeriod& period);

}  // namespace talverin::digest
