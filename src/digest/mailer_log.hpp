// Step 1 of a run: the mailer's log into the log copy. A dial-up mailer's
// log is copied byte for byte; a binkd log is read into the same layout.
#pragma once

#include <string>
#include <string_view>

#include "common/line_reader.hpp"
#include "common/run_config.hpp"

namespace talverin::digest {

enum class MailerKind { Dialup, Binkd };

// MAILER BINKD or MAILER BINKLEY in the configuration decides; otherwise
// the first 64 KiB of the log do: a binkd log when more of its lines have
// binkd's shape than a dial-up mailer's. A log that is not a plain file is
// a dial-up log unless the configuration says otherwise.
MailerKind KindOfMailerLog(const RunConfig& config, const std::string& log);

// 0 = copied, 1 = the log does not exist (the copy is untouched). With
// `headers`, the lines of a dial-up log's copy that begin with the date
// header's mark are listed in it while the copy is made (see
// CopyWholeFile); it stays incomplete for a binkd log.
int CopyMailerLog(const RunConfig& config, const std::string& log, const std::string& copy,
                  LineStartIndex* headers = nullptr);

}  // namespace talverin::digest
