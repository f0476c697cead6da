// Reads a binkd log into the log copy in the layout of a dial-up mailer's
// log, so that every pass reads a binkd log as it reads any other.
//
// binkd's sessions run side by side and their lines interleave; the copy
// holds each session's lines together, written when the session ends:
//
//   : hh:mm:ss  binkp session            (the time the session ended)
//   + hh:mm:ss  Calling 2:5020/52, 2:5020/52, binkp      outgoing, or
//   : hh:mm:ss  RING                                      incoming
//   : hh:mm:ss  CONNECT binkp             (NO CARRIER when the session failed,
//                                          then CONNECT when files moved)
//   + hh:mm:ss  Session with 2:5020/52, 2:5020/52
//   * hh:mm:ss  Sent outbound/00000034.PKT
//   * hh:mm:ss  Eff: (12345 bytes), 12345 Cps
//   + hh:mm:ss  Mail transfer completed   (a failed session's last line has
//                                          "Session failed, transfer completed")
//
// under day headers "----------  Wed 23 Dec 26". The first line of a
// session's lines carries the time at which the session ended, and sessions
// are written in the order in which they ended, so those first lines run
// forward in time however the sessions overlapped: the search for the start
// of a period stops at the first session that ended after the previous run.
// The copy opens with the time of the log's first line and closes with the
// boundary that the next run starts from: one two-second step (the
// resolution of packed stamps) after its last line, so that it lies after
// every session that the run summarised. When the log is read while binkd
// may still log in the step of its last line, the sessions that ended in
// that step are left out and the boundary is the start of the step: a
// session that ends in it after the log was read is then reported by the
// next run with them, and none twice.
//
// A session still going at the end of the log is not written: the next run
// finds it complete. Memory stays flat: a session is held only while it
// runs, at most kMaxSessions of them, each with at most kMaxHeldTransfers
// files (a session that moves more is written in parts).
#pragma once

#include <cstddef>
#include <string_view>

#include "common/clock.hpp"
#include "common/line_reader.hpp"

namespace talverin::digest {

// The phone number of a call over binkp: such calls cost nothing, and the
// call pricing does not look them up.
inline constexpr std::string_view kBinkpNumber = "binkp";

inline constexpr std::size_t kMaxSessions = 1024;
inline constexpr std::size_t kMaxHeldTransfers = 1000;
// A session that logs nothing for this long while the log goes on has ended
// without saying so (a process that was killed).
inline constexpr int kSilentSessionSeconds = 4 * 3600;

// Writes the copy of the binkd log read by `log` to `copy`. The clock gives
// the year of lines that carry none, and the time at which the end of the
// log was read.
void ConvertBinkdLog(LineReader& log, TextWriter& copy, Clock& clock);

}  // namespace talverin::digest
