/*
 * Turns the last-run record into its 12 bytes and back, and reads it from a file named after the
 * configuration file. The encoder's order of fields must match the decoder's offsets 0, 4 and 8. A
 * reading finds the file, collects its bytes and only then decodes them.
 */
#include <cstdio>

#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "digest/log_window.hpp"
#include "digest/work_files.hpp"

namespace talverin::digest {

std::string LastRunFileName(const RunConfig& config) {
  // Only the file name loses its extension: a point in a directory name
  // ("./talverin.cfg", "../etc/talverin.cfg") must not cut the path short.
  std::string dir = DirName(config.configFile);
  std::string base = BaseName(config.configFile);
  // The cut is at the first point, so "talverin.old.cfg" gives "talverin.LR"; a name without one
  // only gains the ending.
  std::size_t point = base.find('.');
  if (point != std::string::npos) base.resize(point);
  return JoinPath(dir, base + ".LR");
}

Bytes EncodeLastRunRecord(const LastRunRecord& record) {
  Bytes b;
  b.reserve(kLastRunRecordSize);
  put_i32le(b, record.lastRun);
  put_i32le(b, record.accumulatedSince);
  put_i32le(b, record.accumulatedCost);
  return b;
}

LastRunRecord DecodeLastRunRecord(std::string_view bytes) {
  LastRunRecord r;
  r.lastRun = get_i32le(bytes, 0);
  r.accumulatedSince = get_i32le(bytes, 4);
  r.accumulatedCost = get_i32le(bytes, 8);
  return r;
}

std::optional<LastRunRecord> ReadLastRunRecord(const std::string& path) {
  if (!FileExists(path)) return std::nullopt;
  std::string resolved = ResolveCase(path);
  File file = File::OpenRead(resolved);
  char buf[kLastRunRecordSize];
  std::size_t got = 0;
  // One read may return fewer bytes than asked for, so reading goes on until the record is full or
  // the file ends.
  while (got < sizeof buf) {
    std::size_t n = file.ReadSome(buf + got, sizeof buf - got);
    if (n == 0) break;
    got += n;
  }
  // An empty file comes here too, with got at 0; bytes after the twelfth are not asked for.
  if (got < sizeof buf) {
    FileError error(kReadPastEnd, "read", resolved);
    char hint[240];
    std::snprintf(hint, sizeof hint,
                  "The last-run file holds %zu of the 12 bytes of its record. Restore it from a "
                  "backup, or delete it: the next run then summarises the whole mailer log and "
                  "starts the accumulated cost afresh.",
                  got);
    error.hint = hint;
    throw error;
  }
  file.Close();
  return DecodeLastRunRecord(std::string_view(buf, sizeof buf));
}

std::optional<LastRunRecord> ReadLastRunRecord(const RunConfig& config) {
  return ReadLastRunRecord(LastRunFileName(config));
}

}  // namespace talverin::digest
