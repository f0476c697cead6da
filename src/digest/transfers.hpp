// The transfer passes: every completed file transfer of the period, as a
// record file and then as a list of fixed-column lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "digest/log_window.hpp"

namespace talverin::digest {

enum class Direction { Sent, Rcvd };

// One completed file transfer.
struct TransferRecord {
  std::string remoteNode;  // at most 18 characters
  std::string fileName;    // at most 12
  std::string sizeText;    // at most 8
  std::int32_t cps = 0;
};

inline constexpr std::size_t kTransferRecordSize = 45;

// Offset  Width  Field
//      0     19  remoteNode  length byte + 18 characters
//     19     13  fileName    length byte + 12 characters
//     32      9  sizeText    length byte + 8 characters
//     41      4  cps         signed 32-bit
// Texts longer than their room are cut; the room after a text is zeroed.
void EncodeTransferRecord(Bytes& out, const TransferRecord& record);
// `bytes` holds at least kTransferRecordSize bytes. A length byte beyond its
// room reads as the whole room.
TransferRecord DecodeTransferRecord(std::string_view bytes);

// The direction word of the log lines, and the record file of the pass.
std::string_view DirectionWord(Direction direction);
const char* RecordFileName(Direction direction);

// Beside the real file system a large period is read in segments by a few
// threads at once; the records are those of one reading.
void CollectTransfers(Direction direction, const LogPeriod& period);
// Tests: segments of `bytes` (0: as a run has them), read by `threads`, for
// a period of any size.
void SetTransferSegmentsForTesting(std::uint64_t bytes, unsigned threads);
// Beside the real file system a large record file is made into lines by a
// few threads at once; the list is that of one thread.
void WriteTransferList(const std::string& recordFile, const std::string& listFile);
// Tests: pieces of `records` records for a file of any size (0: as a run
// has them).
void SetTransferListPieceForTesting(std::size_t records);

// The line of the list for one record: three fields of 20 columns and the rate.
std::string TransferLine(const TransferRecord& record);
// The same line added to the end of `line`.
void AppendTransferLine(std::string& line, const TransferRecord& record);

}  // namespace talverin::digest
