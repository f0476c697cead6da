#include "digest/transfers.hpp"

#include <charconv>
#include <cstring>
#include <memory>

#include "common/fs.hpp"
#include "common/mark_search.hpp"
#include "common/text.hpp"
#include "digest/log_fields.hpp"
#include "digest/work_files.hpp"

namespace talverin::digest {

namespace {

constexpr std::size_t kRecordsPerWrite = 1456;  // about 64 KiB

bool Has(std::string_view line, std::string_view marker) {
  return line.find(marker) != std::string_view::npos;
}

bool ClosesConnection(std::string_view line) {
  // "CONNECT" and "Calling" are looked for at each "C" at once: every line
  // of a connection that is looked at is tested.
  for (std::size_t c = line.find('C'); c != std::string_view::npos; c = line.find('C', c + 1)) {
    const std::string_view rest = line.substr(c);
    if (rest.starts_with("CONNECT") || rest.starts_with("Calling")) return true;
  }
  return Has(line, "transfer completed");
}

// A text field of the record at `at`: its length byte, the text cut to
// `room`, the rest of the room zeroed.
void PutField(std::uint8_t* at, std::string_view text, std::size_t room) {
  const std::size_t n = text.size() < room ? text.size() : room;
  at[0] = static_cast<std::uint8_t>(n);
  if (n > 0) std::memcpy(at + 1, text.data(), n);
  std::memset(at + 1 + n, 0, room - n);
}

// One record at `at` (kTransferRecordSize bytes), from fields that may be
// views into a line.
void PutRecord(std::uint8_t* at, std::string_view node, std::string_view file, std::string_view size,
               std::int32_t cps) {
  PutField(at, node, 18);
  PutField(at + 19, file, 12);
  PutField(at + 32, size, 8);
  const auto u = static_cast<std::uint32_t>(cps);
  for (int i = 0; i < 4; ++i) at[41 + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

// A text field of a record as the list shows it: `width` columns, blanks
// after the text. A length byte beyond the room reads as the whole room.
char* PutColumn(char* out, const char* field, std::size_t room, std::size_t width) {
  std::size_t n = static_cast<std::uint8_t>(field[0]);
  if (n > room) n = room;
  std::memcpy(out, field + 1, n);
  std::memset(out + n, ' ', width - n);
  return out + width;
}

}  // namespace

void EncodeTransferRecord(Bytes& out, const TransferRecord& record) {
  const std::size_t at = out.size();
  out.resize(at + kTransferRecordSize);
  PutRecord(out.data() + at, record.remoteNode, record.fileName, record.sizeText, record.cps);
}

TransferRecord DecodeTransferRecord(std::string_view bytes) {
  TransferRecord r;
  r.remoteNode = get_pascal(bytes, 0, 18);
  r.fileName = get_pascal(bytes, 19, 12);
  r.sizeText = get_pascal(bytes, 32, 8);
  r.cps = get_i32le(bytes, 41);
  return r;
}

std::string_view DirectionWord(Direction direction) {
  return direction == Direction::Sent ? "Sent" : "Rcvd";
}

const char* RecordFileName(Direction direction) {
  return direction == Direction::Sent ? kSentRecords : kRcvdRecords;
}

void CollectTransfers(Direction direction, const LogPeriod& period) {
  if (!FileExists(kLogCopy)) {
    ReportMissingLogCopy();
    return;
  }
  const std::string_view word = DirectionWord(direction);
  LineReader reader = OpenFittedReader(kLogCopy);
  File out = File::Create(RecordFileName(direction));
  SeekPeriodStart(reader, period);

  constexpr std::size_t kBlock = kRecordsPerWrite * kTransferRecordSize;
  const std::unique_ptr<std::uint8_t[]> pending = std::make_unique<std::uint8_t[]>(kBlock);
  std::size_t used = 0;
  auto flush = [&] {
    if (used == 0) return;
    out.WriteAll(pending.get(), used);
    used = 0;
  };

  // Within a connection only the transfer lines of this direction and the
  // lines that close the connection are looked at; the buffer is searched
  // for all their marks at once (those of ClosesConnection among them).
  static const MarkSearch kConnect{"CONNECT"};
  const MarkSearch inConnection{word, "transfer completed", "CONNECT", "Calling"};
  // The remote system and the file name are kept past the line they came
  // from; the other fields go into the record from the line itself.
  std::string remoteNode;
  std::string fileName;
  // Each view from the reader lasts only until its next call, so every test
  // of a line is made before the reader is asked anything else.
  std::string_view line;
  while (!reader.AtEnd()) {
    // A "CONNECT" on the last line opens nothing.
    if (!reader.NextWith(kConnect, line) || reader.AtEnd()) break;
    // The first "+" line after it names the remote system.
    if (!reader.SkipToLineStartingWith("+") || !reader.Next(line)) break;
    // A password line names the remote system on the line after it.
    if (Has(line, "Password") && !reader.Next(line)) break;
    remoteNode.assign(AfterLastCommaIn(line).substr(0, 18));

    for (;;) {
      if (!reader.NextWith(inConnection, line)) break;
      if (Has(line, word) && !Has(line, "incomplete")) {
        fileName.assign(FileNameIn(line).substr(0, 12));
        if (!reader.Next(line)) break;
        if (Has(line, "Eff")) {
          PutRecord(pending.get() + used, remoteNode, fileName, ByteCountIn(line), TextToInt32(CpsIn(line)));
          used += kTransferRecordSize;
          if (used == kBlock) flush();
        }
      }
      if (ClosesConnection(line)) break;
      if (reader.AtEnd()) break;
    }
  }
  flush();
  out.Close();
}

std::string TransferLine(const TransferRecord& record) {
  std::string line;
  AppendTransferLine(line, record);
  return line;
}

void AppendTransferLine(std::string& line, const TransferRecord& record) {
  AppendLeftJustified(line, record.remoteNode, 20);
  AppendLeftJustified(line, record.fileName, 20);
  AppendLeftJustified(line, record.sizeText, 20);
  line += Int32ToText(record.cps);
}

void WriteTransferList(const std::string& recordFile, const std::string& listFile) {
  File in = File::OpenRead(ResolveCase(recordFile));
  TextWriter out = TextWriter::Create(listFile);
  // Records are read in large blocks; a block boundary may split a record,
  // whose start is kept for the next block. A trailing part of a record at
  // the end of the file is not a record and is ignored. The lines of a
  // block are made in one buffer and written at once: three columns of 20
  // and the rate, at most 73 bytes with the line end.
  constexpr std::size_t kBlock = kRecordsPerWrite * kTransferRecordSize;
  constexpr std::size_t kLongestLine = 3 * 20 + 11 + 2;
  const std::unique_ptr<char[]> block = std::make_unique<char[]>(kBlock);
  const std::unique_ptr<char[]> lines = std::make_unique<char[]>(kRecordsPerWrite * kLongestLine);
  std::size_t held = 0;
  for (;;) {
    std::size_t got = in.ReadSome(block.get() + held, kBlock - held);
    if (got == 0) break;
    held += got;
    std::size_t at = 0;
    char* put = lines.get();
    for (; held - at >= kTransferRecordSize; at += kTransferRecordSize) {
      const char* record = block.get() + at;
      put = PutColumn(put, record, 18, 20);
      put = PutColumn(put, record + 19, 12, 20);
      put = PutColumn(put, record + 32, 8, 20);
      std::uint32_t cps = 0;
      for (int i = 0; i < 4; ++i) cps |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(record[41 + i])) << (8 * i);
      put = std::to_chars(put, put + 11, static_cast<std::int32_t>(cps)).ptr;
      *put++ = '\r';
      *put++ = '\n';
    }
    out.Raw(std::string_view(lines.get(), static_cast<std::size_t>(put - lines.get())));
    std::memmove(block.get(), block.get() + at, held - at);
    held -= at;
  }
  in.Close();
  out.Close();
}

}  // namespace talverin::digest
