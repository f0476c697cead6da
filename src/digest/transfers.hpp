// The transfer passes: every completed file transfer of the period, as a
// record file and then as a list of fixed-column lines.
#pragma once

#include <string>

#include "digest/log_window.hpp"

namespace talverin::digest {

enum class Direction { Sent, Rcvd };

void CollectTransfers(Direction direction, const LogPeriod& period);
void WriteTransferList(const std::string& recordFile, const std::string& listFile);

}  // namespace talverin::digest
