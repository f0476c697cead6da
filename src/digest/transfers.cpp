#include "digest/transfers.hpp"

#include <cstring>

#include "common/fs.hpp"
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
  return Has(line, "transfer completed") || Has(line, "CONNECT") || Has(line, "Calling");
}

std::string Cut(std::string text, std::size_t n) {
  if (text.size() > n) text.resize(n);
  return text;
}

}  // namespace

void EncodeTransferRecord(Bytes& out, const TransferRecord& record) {
  put_pascal(out, record.remoteNode, 18);
  put_pascal(out, record.fileName, 12);
  put_pascal(out, record.sizeText, 8);
  put_i32le(out, record.cps);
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

  Bytes pending;
  pending.reserve(kRecordsPerWrite * kTransferRecordSize);
  auto flush = [&] {
    if (pending.empty()) return;
    out.WriteAll(pending.data(), pending.size());
    pending.clear();
  };

  // Each view from the reader lasts only until its next call, so every test
  // of a line is made before the reader is asked anything else.
  std::string_view line;
  while (!reader.AtEnd()) {
    // A "CONNECT" on the last line opens nothing.
    if (!reader.NextContaining("CONNECT", line) || reader.AtEnd()) break;
    // The first "+" line after it names the remote system.
    if (!reader.SkipToLineStartingWith("+") || !reader.Next(line)) break;
    // A password line names the remote system on the line after it.
    if (Has(line, "Password") && !reader.Next(line)) break;
    TransferRecord record;
    record.remoteNode = Cut(AfterLastComma(line), 18);

    for (;;) {
      if (!reader.Next(line)) break;
      if (Has(line, word) && !Has(line, "incomplete")) {
        record.fileName = Cut(FileNameOfPath(line), 12);
        if (!reader.Next(line)) break;
        if (Has(line, "Eff")) {
          record.sizeText = Cut(ByteCountText(line), 8);
          record.cps = TextToInt32(CpsText(line));
          EncodeTransferRecord(pending, record);
          if (pending.size() >= kRecordsPerWrite * kTransferRecordSize) flush();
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
  // the end of the file is not a record and is ignored.
  std::string block(kRecordsPerWrite * kTransferRecordSize, '\0');
  std::size_t held = 0;
  std::string line;
  for (;;) {
    std::size_t got = in.ReadSome(block.data() + held, block.size() - held);
    if (got == 0) break;
    held += got;
    std::size_t at = 0;
    for (; held - at >= kTransferRecordSize; at += kTransferRecordSize) {
      line.clear();
      AppendTransferLine(line, DecodeTransferRecord(std::string_view(block).substr(at, kTransferRecordSize)));
      out.Line(line);
    }
    std::memmove(block.data(), block.data() + at, held - at);
    held -= at;
  }
  in.Close();
  out.Close();
}

}  // namespace talverin::digest
