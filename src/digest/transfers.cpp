#include "digest/transfers.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "common/fs.hpp"
#include "common/mark_search.hpp"
#include "common/ordered_work.hpp"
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

namespace {

// The pass over the period as one run of the reader, writing as it goes.
void CollectInOneRun(std::string_view word, LineReader& reader, File& out) {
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
}

// ---- The period in segments -------------------------------------------------
//
// A first run reads a year of log. Beside the real file system the period is
// cut at line starts into segments that a few threads read at once, and their
// records are joined in order. The state of the pass at a segment's start is
// the one at the end of the segment before, known only once that one is
// joined: each segment is read as if it began outside a connection, and where
// that was wrong its head is read again from the true state, up to the first
// line start at which both readings are outside a connection with the same
// "CONNECT" line next ahead. From there on they are one reading.

// Where the pass stands between two lines. The remote system and the file
// name go only into the records; which lines come next hangs on the phase
// alone.
enum class Phase : std::uint8_t { Outside, SeekingRemote, AfterPassword, Inside, AfterTransfer };

struct PassState {
  Phase phase = Phase::Outside;
  std::string remoteNode;
  std::string fileName;
};

// The pass of CollectInOneRun as steps from one phase to the next, over the
// lines of `reader` from `state` on, adding the records to `records`. Every
// failed search leaves the phase as it was: none of the lines passed over
// would have moved it on, so a segment's end state carries into the next
// segment as the one reading would. (The one run's stops at a "CONNECT" on
// the last line and after a closing line at the end only save reading on:
// nothing after them makes a record.) Ends at the reader's end (false) or once
// `outside(position)`, asked at each line start at which the pass is outside
// a connection, says that the rest is known (true); `opened(position)` is
// told the place after each "CONNECT" line that opens a connection.
template <typename Outside, typename Opened>
bool RunPass(LineReader& reader, std::string_view word, const MarkSearch& inConnection, PassState& state,
             std::string& records, Outside outside, Opened opened) {
  static const MarkSearch kConnect{"CONNECT"};
  std::string_view line;
  for (;;) {
    switch (state.phase) {
      case Phase::Outside:
        if (outside(reader.Position())) return true;
        if (!reader.NextWith(kConnect, line)) return false;
        opened(reader.Position());
        state.phase = Phase::SeekingRemote;
        break;
      case Phase::SeekingRemote:
        if (!reader.SkipToLineStartingWith("+") || !reader.Next(line)) return false;
        if (Has(line, "Password")) {
          state.phase = Phase::AfterPassword;
          break;
        }
        state.remoteNode.assign(AfterLastCommaIn(line).substr(0, 18));
        state.phase = Phase::Inside;
        break;
      case Phase::AfterPassword:
        if (!reader.Next(line)) return false;
        state.remoteNode.assign(AfterLastCommaIn(line).substr(0, 18));
        state.phase = Phase::Inside;
        break;
      case Phase::Inside:
        if (!reader.NextWith(inConnection, line)) return false;
        if (Has(line, word) && !Has(line, "incomplete")) {
          state.fileName.assign(FileNameIn(line).substr(0, 12));
          state.phase = Phase::AfterTransfer;
        } else if (ClosesConnection(line)) {
          state.phase = Phase::Outside;
        }
        break;
      case Phase::AfterTransfer:
        if (!reader.Next(line)) return false;
        if (Has(line, "Eff")) {
          const std::size_t at = records.size();
          records.resize(at + kTransferRecordSize);
          PutRecord(reinterpret_cast<std::uint8_t*>(records.data()) + at, state.remoteNode, state.fileName,
                    ByteCountIn(line), TextToInt32(CpsIn(line)));
        }
        state.phase = ClosesConnection(line) ? Phase::Outside : Phase::Inside;
        break;
    }
  }
}

// A stretch of a segment that its reading from outside a connection passes
// outside one: at every line start from `from` on and before `openedAt` (the
// place after the "CONNECT" line that ends it; the segment's end when none
// does) the next connection it opens is the one at that line. `records`
// records of the segment come before it.
struct OutsideStretch {
  std::uint64_t from = 0;
  std::uint64_t openedAt = LineReader::kWholeFile;
  std::size_t records = 0;
};

// A segment's reading lands within its first few stretches (a connection's
// lines at most), unless the log is odd; those are kept, and a head read
// again past them is read to the segment's end.
constexpr std::size_t kKeptStretches = 64;

struct Segment {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string records;  // read from outside a connection
  std::vector<OutsideStretch> stretches;
  PassState last;  // at its end, so read
};

// The threads of a pass, at most `most`: the two directions, three other
// passes and the sorts share the processors when a first run reads its log.
unsigned ThreadsBeside(unsigned most) { return std::min(most, std::thread::hardware_concurrency() / 3); }

constexpr std::uint64_t kSegmentBytes = 1 << 20;
// A smaller period (a daily run's) is read in one run: the threads' start
// and hand-overs cost what they save.
constexpr std::uint64_t kSegmentedFrom = 32 << 20;
constexpr unsigned kSegmentThreads = 5;
constexpr std::size_t kSegmentReadBuffer = 128 << 10;

std::uint64_t segmentBytesForTesting = 0;
unsigned segmentThreadsForTesting = 0;

// The segments of one pass and the threads that read them. A segment is read
// only while a few segments wait to be joined, so the records held stay a
// few segments' worth.
class SegmentedPass {
 public:
  SegmentedPass(std::string_view word, const std::string& path, std::uint64_t base, std::uint64_t size,
                std::uint64_t segmentBytes, unsigned threads, File probe)
      : word_(word),
        inConnection_{word, "transfer completed", "CONNECT", "Calling"},
        path_(path),
        base_(base),
        size_(size),
        segmentBytes_(segmentBytes),
        count_(static_cast<std::size_t>((size - base + segmentBytes - 1) / segmentBytes)),
        segments_(static_cast<std::size_t>(threads) + 2),
        readers_(threads),
        probe_(std::move(probe)),
        work_(count_, threads, segments_.size(),
              [this](std::size_t k, std::size_t slot, unsigned worker) { Read(k, segments_[slot], readers_[worker]); }) {}

  bool Running() const { return work_.Running(); }

  // Joins the segments in order into `out`, reading a head again with
  // `reader` where a segment began inside a connection. A failure of a
  // segment's reading is thrown when its turn comes, after the records of
  // the segments before it are written.
  void Join(LineReader& reader, File& out) {
    PassState state;
    std::string head;
    work_.TakeInOrder([&](std::size_t, std::size_t slot) {
      Segment& segment = segments_[slot];
      std::size_t from = 0;
      bool joined = state.phase == Phase::Outside;
      if (!joined) {
        reader.Seek(segment.start);
        reader.StopAt(segment.end);
        head.clear();
        std::size_t next = 0;
        joined = RunPass(
            reader, word_, inConnection_, state, head,
            [&](std::uint64_t at) {
              const auto& s = segment.stretches;
              while (next < s.size() && at >= s[next].openedAt) ++next;
              if (next == s.size() || at < s[next].from) return false;
              from = s[next].records;
              return true;
            },
            [](std::uint64_t) {});
        reader.StopAt(LineReader::kWholeFile);
        Write(out, head, 0);
      }
      if (joined) {
        Write(out, segment.records, from);
        std::swap(state, segment.last);
      }
    });
  }

 private:
  static void Write(File& out, const std::string& records, std::size_t from) {
    if (records.size() > from) out.WriteAll(records.data() + from, records.size() - from);
  }

  std::uint64_t StartOf(std::size_t k) {
    if (k == 0) return base_;
    if (k == count_) return size_;
    return LineStartFrom(probe_, base_ + k * segmentBytes_, size_);
  }

  // Reads segment k from outside a connection, with a reader of the thread's.
  void Read(std::size_t k, Segment& segment, std::unique_ptr<LineReader>& reader) {
    if (!reader) reader = std::make_unique<LineReader>(path_, kSegmentReadBuffer);
    segment.end = StartOf(k + 1);
    segment.start = StartOf(k);
    segment.records.clear();
    segment.stretches.clear();
    segment.last = PassState{};
    reader->StopAt(LineReader::kWholeFile);
    reader->Seek(segment.start);
    reader->StopAt(segment.end);
    bool open = false;  // the last kept stretch waits for its "CONNECT" line
    RunPass(
        *reader, word_, inConnection_, segment.last, segment.records,
        [&](std::uint64_t at) {
          open = segment.stretches.size() < kKeptStretches;
          if (open) segment.stretches.push_back({at, LineReader::kWholeFile, segment.records.size()});
          return false;
        },
        [&](std::uint64_t at) {
          if (open) segment.stretches.back().openedAt = at;
          open = false;
        });
  }

  const std::string_view word_;
  const MarkSearch inConnection_;
  const std::string path_;
  const std::uint64_t base_;
  const std::uint64_t size_;
  const std::uint64_t segmentBytes_;
  const std::size_t count_;
  std::vector<Segment> segments_;
  std::vector<std::unique_ptr<LineReader>> readers_;  // one a thread
  File probe_;  // read at places only, by every thread
  OrderedWork work_;  // last: its threads use the rest
};

// The pass in segments, when it pays and the file calls may run aside;
// false, with nothing read or written, when the one run is to be taken.
// Tests that set the segments have them beside any file system.
bool CollectInSegments(std::string_view word, LineReader& reader, File& out) {
  const bool testing = segmentBytesForTesting > 0;
  const unsigned threads = testing && segmentThreadsForTesting > 0 ? segmentThreadsForTesting
                                                                   : ThreadsBeside(kSegmentThreads);
  if (!testing && (!FileCallsMayRunAside() || threads < 2)) return false;
  const std::uint64_t base = reader.Position();
  File probe = File::OpenRead(reader.path());
  const auto size = static_cast<std::uint64_t>(probe.Size());
  if (size <= base || (!testing && size - base < kSegmentedFrom)) return false;
  SegmentedPass pass(word, reader.path(), base, size, testing ? segmentBytesForTesting : kSegmentBytes, threads,
                     std::move(probe));
  if (!pass.Running()) return false;
  pass.Join(reader, out);
  return true;
}

}  // namespace

void CollectTransfers(Direction direction, const LogPeriod& period) {
  if (!FileExists(kLogCopy)) {
    ReportMissingLogCopy();
    return;
  }
  const std::string_view word = DirectionWord(direction);
  LineReader reader = OpenFittedReader(kLogCopy);
  File out = File::Create(RecordFileName(direction));
  SeekPeriodStart(reader, period);
  if (!CollectInSegments(word, reader, out)) CollectInOneRun(word, reader, out);
  out.Close();
}

void SetTransferSegmentsForTesting(std::uint64_t bytes, unsigned threads) {
  segmentBytesForTesting = bytes;
  segmentThreadsForTesting = threads;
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

namespace {

constexpr std::size_t kLongestLine = 3 * 20 + 11 + 2;

// The lines of the list for `count` records at `records`, made at `put`
// (room for kLongestLine bytes a record): three columns of 20 and the rate,
// each line ended by CR LF. Returns the end of the lines.
char* PutTransferLines(char* put, const char* records, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    const char* record = records + k * kTransferRecordSize;
    put = PutColumn(put, record, 18, 20);
    put = PutColumn(put, record + 19, 12, 20);
    put = PutColumn(put, record + 32, 8, 20);
    std::uint32_t cps = 0;
    for (int i = 0; i < 4; ++i) cps |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(record[41 + i])) << (8 * i);
    put = std::to_chars(put, put + 11, static_cast<std::int32_t>(cps)).ptr;
    *put++ = '\r';
    *put++ = '\n';
  }
  return put;
}

constexpr std::uint64_t kListedAtOnceFrom = 8 << 20;  // bytes of records
constexpr std::size_t kListPiece = 4096;              // records
constexpr unsigned kListThreads = 3;

std::size_t listPieceForTesting = 0;

// A large record file beside the real file system: pieces of it read and
// made into lines by a few threads at once, written in order. False, with
// nothing read or written, when the one run is to be taken.
bool ListOnThreads(File& in, TextWriter& out) {
  const bool testing = listPieceForTesting > 0;
  const unsigned threads = testing ? kListThreads : ThreadsBeside(kListThreads);
  if (!testing && (!FileCallsMayRunAside() || threads < 2)) return false;
  const auto records = static_cast<std::uint64_t>(in.Size()) / kTransferRecordSize;
  if (!testing && records * kTransferRecordSize < kListedAtOnceFrom) return false;
  const std::size_t piece = testing ? listPieceForTesting : kListPiece;
  struct Lines {
    std::unique_ptr<char[]> records;
    std::unique_ptr<char[]> text;
    std::size_t size = 0;
  };
  std::vector<Lines> held(threads + 2);
  OrderedWork work(static_cast<std::size_t>((records + piece - 1) / piece), threads, held.size(),
                   [&](std::size_t k, std::size_t slot, unsigned) {
                     Lines& lines = held[slot];
                     if (!lines.records) {
                       lines.records = std::make_unique<char[]>(piece * kTransferRecordSize);
                       lines.text = std::make_unique<char[]>(piece * kLongestLine);
                     }
                     const std::uint64_t first = k * piece;
                     const std::size_t want =
                         static_cast<std::size_t>(std::min<std::uint64_t>(piece, records - first)) * kTransferRecordSize;
                     std::size_t got = 0;
                     for (std::size_t n = 1; got < want && n > 0; got += n) {
                       n = in.ReadSomeAt(lines.records.get() + got, want - got, first * kTransferRecordSize + got);
                     }
                     lines.size = static_cast<std::size_t>(
                         PutTransferLines(lines.text.get(), lines.records.get(), got / kTransferRecordSize) -
                         lines.text.get());
                   });
  if (!work.Running()) return false;
  work.TakeInOrder([&](std::size_t, std::size_t slot) { out.Raw(std::string_view(held[slot].text.get(), held[slot].size)); });
  return true;
}

}  // namespace

void WriteTransferList(const std::string& recordFile, const std::string& listFile) {
  File in = File::OpenRead(ResolveCase(recordFile));
  TextWriter out = TextWriter::Create(listFile);
  if (ListOnThreads(in, out)) {
    in.Close();
    out.Close();
    return;
  }
  // Records are read in large blocks; a block boundary may split a record,
  // whose start is kept for the next block. A trailing part of a record at
  // the end of the file is not a record and is ignored. The lines of a
  // block are made in one buffer and written at once, at most 73 bytes a
  // record with the line end.
  constexpr std::size_t kBlock = kRecordsPerWrite * kTransferRecordSize;
  const std::unique_ptr<char[]> block = std::make_unique<char[]>(kBlock);
  const std::unique_ptr<char[]> lines = std::make_unique<char[]>(kRecordsPerWrite * kLongestLine);
  std::size_t held = 0;
  for (;;) {
    std::size_t got = in.ReadSome(block.get() + held, kBlock - held);
    if (got == 0) break;
    held += got;
    const std::size_t whole = held / kTransferRecordSize;
    const char* end = PutTransferLines(lines.get(), block.get(), whole);
    out.Raw(std::string_view(lines.get(), static_cast<std::size_t>(end - lines.get())));
    const std::size_t at = whole * kTransferRecordSize;
    std::memmove(block.get(), block.get() + at, held - at);
    held -= at;
  }
  in.Close();
  out.Close();
}

void SetTransferListPieceForTesting(std::size_t records) { listPieceForTesting = records; }

}  // namespace talverin::digest
