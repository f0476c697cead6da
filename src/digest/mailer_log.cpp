#include "digest/mailer_log.hpp"

#include "common/fs.hpp"
#include "common/line_reader.hpp"
#include "common/text.hpp"
#include "digest/binkd_line.hpp"
#include "digest/binkd_log.hpp"
#include "digest/log_fields.hpp"
#include "digest/work_files.hpp"

namespace talverin::digest {

namespace {

constexpr std::uint64_t kSniffBytes = 64 * 1024;

bool Digit(char c) { return c >= '0' && c <= '9'; }

// "+ 14:03:27  Calling ...": a marker, a blank, the clock time, two blanks.
bool IsDialupEntry(std::string_view line) {
  return line.size() >= 12 && line[1] == ' ' && Digit(line[2]) && Digit(line[3]) &&
         line[4] == ':' && Digit(line[5]) && Digit(line[6]) && line[7] == ':' && Digit(line[8]) &&
         Digit(line[9]) && line[10] == ' ' && line[11] == ' ';
}

MailerKind SniffedKind(const std::string& path) {
  LineReader reader(path, kSniffBytes);
  long binkd = 0, dialup = 0;
  std::string_view line;
  BinkdLine parsed;
  while (reader.Position() < kSniffBytes && reader.Next(line)) {
    if (ParseBinkdLine(line, parsed)) {
      ++binkd;
    } else if (IsDialupEntry(line) || line.substr(0, 3) == "---") {
      ++dialup;
    }
  }
  reader.Close();
  return binkd > dialup ? MailerKind::Binkd : MailerKind::Dialup;
}

}  // namespace

MailerKind KindOfMailerLog(const RunConfig& config, const std::string& log) {
  const std::string named = UpperCase(NthWord(config.mailer, 1));
  if (named == "BINKD") return MailerKind::Binkd;
  if (named == "BINKLEY") return MailerKind::Dialup;
  // A log that is not a plain file (a pipe) can be read only once: what is
  // read to tell its kind would be missing from the copy.
  FileStat st;
  const std::string path = ResolveCase(log);
  if (Fs().Stat(path, st) != 0 || !st.isRegular) return MailerKind::Dialup;
  return SniffedKind(path);
}

int CopyMailerLog(const RunConfig& config, const std::string& log, const std::string& copy,
                  LineStartIndex* headers) {
  if (headers != nullptr) {
    *headers = LineStartIndex{};
    headers->mark = kDateHeaderMark;
  }
  if (!FileExists(log)) return 1;
  if (KindOfMailerLog(config, log) == MailerKind::Dialup) return CopyWholeFile(log, copy, headers);
  // The log is opened read-only: binkd may be writing it at this moment.
  LineReader reader(ResolveCase(log));
  TextWriter writer = TextWriter::Create(ResolveCase(copy));
  ConvertBinkdLog(reader, writer, TheClock());
  reader.Close();
  writer.Close();
  return 0;
}

}  // namespace talverin::digest
