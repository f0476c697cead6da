// The period of a run: where in the log copy the new entries begin, and the
// last-run record that carries the boundary from one run to the next.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/datetime.hpp"
#include "common/line_reader.hpp"
#include "common/run_config.hpp"
#include "digest/work_files.hpp"

namespace talverin::digest {

// The 12-byte record of the last-run file, little-endian.
struct LastRunRecord {
  PackedDateTime lastRun = 0;
  PackedDateTime accumulatedSince = 0;
  std::int32_t accumulatedCost = 0;
};

inline constexpr std::size_t kLastRunRecordSize = 12;

// Offset  Width  Field
//      0      4  lastRun           signed 32-bit PackedDateTime
//      4      4  accumulatedSince  signed 32-bit PackedDateTime
//      8      4  accumulatedCost   signed 32-bit cents
Bytes EncodeLastRunRecord(const LastRunRecord& record);
// `bytes` must hold at least kLastRunRecordSize bytes; anything after the
// record is ignored.
LastRunRecord DecodeLastRunRecord(std::string_view bytes);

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
  // Where the first new line of the copy begins (FindPeriodStartOffset);
  // -1 until found, and every pass then searches for it itself.
  std::int64_t startOffset = -1;
  // The copy size and period start that startOffset was found for: a pass
  // over a copy of another size, or for another period start, searches.
  std::int64_t startOffsetCopySize = -1;
  PackedDateTime startOffsetPeriodStart = 0;
  // The lines of the copy that begin with the date header's mark, listed
  // while the copy was made (CopyMailerLog): the search for the period
  // start looks the next day up there rather than searching the copy.
  LineStartIndex copyHeaders;
};

std::string LastRunFileName(const RunConfig& config);

// The long-distance log: the run extends it with the calls it priced, a
// RESET removes it.
inline constexpr const char* kLongDistanceLog = "LDCalls.LOG";

// A reader of a text file (found without regard to case) whose buffer fits
// the file: its size, at most 1 MiB. A pass over a small file then does not
// set up a buffer many times its size.
LineReader OpenFittedReader(const std::string& path);

// The record of the last-run file `path` (found without regard to case), or
// nothing when there is no such file. A file shorter than one record is a
// file-error ending with the read-past-end code.
std::optional<LastRunRecord> ReadLastRunRecord(const std::string& path);
std::optional<LastRunRecord> ReadLastRunRecord(const RunConfig& config);

void FindPeriodStartDate(const RunConfig& config, LogPeriod& period);
void FindPeriodStartTime(const RunConfig& config, LogPeriod& period);
void FindLastEntryDate(const RunConfig& config, LogPeriod& period);
void FindLastEntryTime(const RunConfig& config, LogPeriod& period);
void LoadPeriod(const RunConfig& config, LogPeriod& period);
// Finds once, after LoadPeriod, where the period's first line begins in the
// log copy, so that every later pass goes straight there. Nothing to find
// without a last-run file (every line is new) or without a copy.
void FindPeriodStartOffset(LogPeriod& period);

// Shows "Cannot locate temporary files" and writes the run-log line that the
// period-start steps and the transfer passes use when the log copy is missing.
void ReportMissingLogCopy();

// The readings of the end of the copy (FindLastEntryDate, FindLastEntryTime)
// start with its last 256 KiB and double that until they find their answer.
// Tests and the fuzzer set a smaller first window to reach every case of
// that reading with small copies.
void SetEndWindowForTesting(std::uint64_t bytes);

// Moves the reader of the log copy to the first line of the period.
void SeekPeriodStart(LineReader& reader, const LogPeriod& period);

}  // namespace talverin::digest
