#include "common/line_reader.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>

#include "common/mark_search.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace talverin {

namespace {

#if defined(__SSE2__)
// The CRs and LFs among the sixteen bytes at `at`, a bit for each, the
// lowest for at[0].
[[gnu::always_inline]] inline std::uint64_t LineEnds16(const char* at) {
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\n')),
                                    _mm_cmpeq_epi8(block, _mm_set1_epi8('\r')));
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits)));
}

// The same for sixty-four bytes.
[[gnu::always_inline]] inline std::uint64_t LineEnds64(const char* at) {
  return LineEnds16(at) | LineEnds16(at + 16) << 16 | LineEnds16(at + 32) << 32 | LineEnds16(at + 48) << 48;
}
#endif

}  // namespace

// Every pass over a log spends most of its time looking for line ends:
// sixteen bytes are tested at a time where the processor has SSE2 (every
// x86-64 one), eight elsewhere.
std::size_t FindLineEnd(const char* b, std::size_t from, std::size_t to) {
  std::size_t i = from;
#if defined(__SSE2__)
  // Sixty-four bytes a step: most lines of a log end within the first step,
  // so the loop seldom runs a varying number of times, which costs more
  // than the tests themselves.
  for (; i + 64 <= to; i += 64) {
    const std::uint64_t mask = LineEnds64(b + i);
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
  }
  for (; i + 16 <= to; i += 16) {
    const std::uint64_t mask = LineEnds16(b + i);
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= to; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, b + i, 8);
      const std::uint64_t lf = word ^ (kOnes * '\n');
      const std::uint64_t cr = word ^ (kOnes * '\r');
      // A byte of `lf` or `cr` is zero where the word holds that line end.
      // The lowest flagged byte of each is a true match (a false flag can
      // only stand above a true one), so the lowest of both is the answer.
      const std::uint64_t hits = (((lf - kOnes) & ~lf) | ((cr - kOnes) & ~cr)) & kHighs;
      if (hits != 0) return i + static_cast<std::size_t>(std::countr_zero(hits) >> 3);
    }
  }
  while (i < to && b[i] != '\n' && b[i] != '\r') ++i;
  return i;
}

namespace {

// The first i in [from, to) at which one of the marks of `search` (none
// starting with a line end) begins a line, that is follows a CR or an LF,
// with the whole mark before `to`; `to` when there is none. `from` is at
// least 1. A daily run passes over most of a year-old log looking for day
// headers, so the buffer is searched for the mark itself, not cut into lines.
std::size_t FindAtLineStart(const MarkSearch& search, const char* b, std::size_t from, std::size_t to,
                            std::size_t readable = 0) {
  for (std::size_t i = from; (i = search.Find(b, i, to, nullptr, readable)) < to; ++i) {
    if (b[i - 1] == '\n' || b[i - 1] == '\r') return i;
  }
  return to;
}

// One past the last CR or LF in b[from, to), or `from` when there is none.
std::size_t AfterLastLineEnd(const char* b, std::size_t from, std::size_t to) {
  for (std::size_t i = to; i > from; --i) {
    if (b[i - 1] == '\n' || b[i - 1] == '\r') return i;
  }
  return from;
}

}  // namespace

LineReader::LineReader(const std::string& path, std::size_t bufferSize)
    : file_(File::OpenRead(path)), cap_(bufferSize < 1024 ? 1024 : bufferSize) {
  // The room after the buffer lets a search for marks read on past the
  // last byte read into it.
  buf_ = std::make_unique<char[]>(cap_ + MarkSearch::kReadAhead);
}

bool LineReader::Fill() {
  if (begin_ > 0) {
    std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (eof_ || end_ == cap_) return false;
  std::size_t want = cap_ - end_;
  if (stop_ != kWholeFile) {
    // The file is read up to buf_[end_] (begin_ is 0 here).
    const std::uint64_t read = pos_ + end_;
    if (read >= stop_) {
      eof_ = true;
      return false;
    }
    want = static_cast<std::size_t>(std::min<std::uint64_t>(want, stop_ - read));
  }
  std::size_t got = file_.ReadSome(buf_.get() + end_, want);
  if (got == 0) {
    eof_ = true;
    return false;
  }
  end_ += got;
  return true;
}

LineStartIndex IndexLineStarts(FileSystem& fs, int fd, std::string_view mark,
                               const std::function<std::uint64_t(std::uint64_t)>& ready) {
  LineStartIndex index;
  index.mark = mark;
  const MarkSearch search{index.mark};
  constexpr std::size_t kBlock = 1 << 20;
  const std::size_t room = kBlock + mark.size() + 1 + MarkSearch::kReadAhead;
  std::unique_ptr<char[]> buf = std::make_unique<char[]>(room);
  // buf[0, have) holds the file's bytes from offset `base` + 1 on; buf[0]
  // is a byte whose place was looked at already, at first a made-up line
  // end before the file, as the file's first line starts at offset 0.
  buf[0] = '\n';
  std::size_t have = 1;
  std::uint64_t base = 0;
  std::uint64_t pos = 0;  // the next offset to read
  // The last listed line is taken up to its line end or kMaxLine bytes, over
  // as many blocks as it spans; `taken` is the offset of its next byte.
  bool taking = false;
  std::uint64_t taken = 0;
  auto take = [&] {
    std::string& line = index.lines.back();
    std::size_t j = static_cast<std::size_t>(taken - base + 1);
    const std::size_t from = j;
    while (j < have && line.size() + (j - from) < kMaxLine && buf[j] != '\n' && buf[j] != '\r') ++j;
    line.append(buf.get() + from, j - from);
    taken += j - from;
    taking = j == have && line.size() < kMaxLine;
  };
  for (std::uint64_t available; (available = ready(pos)) > pos;) {
    while (pos < available) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, available - pos));
      const ssize_t got = fs.ReadAt(fd, buf.get() + have, want, static_cast<std::int64_t>(pos));
      if (got <= 0) return index;
      have += static_cast<std::size_t>(got);
      pos += static_cast<std::uint64_t>(got);
      if (taking) take();
      for (std::size_t i = 1; (i = FindAtLineStart(search, buf.get(), i, have, room)) < have; ++i) {
        index.starts.push_back(base + i - 1);
        index.lines.emplace_back();
        taken = base + i - 1;
        take();
      }
      // The places whose mark would end in the next block stay, with the
      // byte before them.
      const std::size_t keep = std::min(have, mark.size());
      std::memmove(buf.get(), buf.get() + have - keep, keep);
      base += have - keep;
      have = keep;
    }
  }
  index.size = pos;
  index.complete = true;
  return index;
}

void LineReader::UseLineStarts(const LineStartIndex& index) {
  starts_ = nullptr;
  if (index.complete && Fs().Size(file_.fd()) == static_cast<std::int64_t>(index.size)) starts_ = &index;
}

bool LineReader::SkipToLineStartingWith(std::string_view mark) {
  if (starts_ != nullptr && starts_->mark == mark) {
    // Position() is a line start, so the first listed start at or after it
    // is the next line that begins with the mark.
    auto next = std::lower_bound(starts_->starts.begin(), starts_->starts.end(), pos_);
    if (next == starts_->starts.end()) {
      Seek(starts_->size);
      AtEnd();
      return false;
    }
    Seek(*next);
    return true;
  }
  // The first line: the one that starts at begin_.
  while (end_ - begin_ < mark.size() && Fill()) {
  }
  std::string_view view(buf_.get() + begin_, end_ - begin_);
  if (view.starts_with(mark)) return true;
  const MarkSearch search{mark};
  std::size_t from = 1;
  for (;;) {
    const std::size_t i =
        FindAtLineStart(search, view.data(), from, view.size(), cap_ - begin_ + MarkSearch::kReadAhead);
    if (i < view.size()) {
      begin_ += i;
      pos_ += i;
      return true;
    }
    // Keep the bytes that may begin a match finished by the next read, and
    // the one before them that tells whether it starts a line.
    const std::size_t keep = std::min(view.size(), mark.size());
    const std::size_t drop = view.size() - keep;
    begin_ += drop;
    pos_ += drop;
    if (!Fill()) {
      pos_ += end_ - begin_;
      begin_ = end_;
      return false;
    }
    view = std::string_view(buf_.get() + begin_, end_ - begin_);
    from = 1;
  }
}

bool LineReader::NextContaining(std::string_view mark, std::string_view& line, std::string_view startMark) {
  if (startMark.empty()) return NextWith(MarkSearch{mark}, line);
  return NextWith(MarkSearch{mark, startMark}, line, 0b10);
}

std::size_t LineReader::MarkedLineStart(const MarkSearch& marks, unsigned atLineStart) const {
  const char* b = buf_.get();
  const std::size_t readable = cap_ + MarkSearch::kReadAhead;
  for (std::size_t from = begin_; from < end_;) {
    unsigned which = 0;
    const std::size_t hit = marks.Find(b, from, end_, &which, readable);
    if (hit == end_) break;
    // begin_ is a line start, so a mark there or after a line end begins a
    // line.
    if ((which & atLineStart) != 0 && (hit == begin_ || b[hit - 1] == '\n' || b[hit - 1] == '\r')) return hit;
    // The hit's line starts after the last line end between begin_ and the
    // hit; a mark past the line's 255th byte is cut off.
    const std::size_t start = AfterLastLineEnd(b, begin_, hit);
    std::size_t shortest = kMaxLine + 1;
    for (unsigned k = 0, anywhere = which & ~atLineStart; anywhere != 0; ++k, anywhere >>= 1) {
      if ((anywhere & 1u) != 0) shortest = std::min(shortest, marks.Size(k));
    }
    if (hit + shortest - start <= kMaxLine) return start;
    // Every later mark of a line cut off before this one is cut off too.
    from = hit - start >= kMaxLine ? FindLineEnd(b, hit, end_) : hit + 1;
  }
  return end_;
}

bool LineReader::NextWith(const MarkSearch& marks, std::string_view& line, unsigned atLineStart) {
  for (;;) {
    if (AtEnd()) return false;
    const char* b = buf_.get();
    const std::size_t found = MarkedLineStart(marks, atLineStart);
    if (found < end_) {
      pos_ += found - begin_;
      begin_ = found;
      return Next(line);
    }
    // No line in the buffer has one. The last line may go on in the next
    // read, which may also finish a mark: keep it from its start.
    const std::size_t last = AfterLastLineEnd(b, begin_, end_);
    if (last > begin_) {
      pos_ += last - begin_;
      begin_ = last;
      if (!Fill()) {
        // At the end of the file: the last line was searched whole.
        pos_ += end_ - begin_;
        begin_ = end_;
        return false;
      }
      continue;
    }
    // One line fills what is left of the buffer: read it as Next() does,
    // which skips a long line's tail.
    if (!Next(line)) return false;
    if ((marks.In(line) & ~atLineStart) != 0 || (marks.Begins(line) & atLineStart) != 0) return true;
  }
}

std::size_t LineReader::NextLines(std::span<std::string_view> lines) {
  if (lines.empty()) return 0;
  const char* b = buf_.get();
  std::size_t n = 0;
  std::size_t start = begin_;  // of the next line
  // Takes the line that ends at b[e]; false once no more lines are wanted
  // or that line end must be left to Next(): a CR at the buffer's last byte
  // may be the first half of a CR LF whose LF is not read yet.
  auto take = [&](std::size_t e) {
    if (e < start) return true;  // the LF of a CR LF taken already
    if (b[e] == '\r' && e + 1 == end_ && !eof_) return false;
    lines[n++] = std::string_view(b + start, std::min(e - start, kMaxLine));
    start = e + 1;
    if (b[e] == '\r' && start < end_ && b[start] == '\n') ++start;
    return n < lines.size();
  };
#if defined(__SSE2__)
  // The buffer has room for a step past its last byte read (the marks'
  // read-ahead), its bytes set: the bits past end_ are dropped. The same
  // room lets a line be read past.
  static_assert(MarkSearch::kReadAhead >= 64 && MarkSearch::kReadAhead >= kReadPastLine);
  for (std::size_t at = begin_; at < end_; at += 64) {
    std::uint64_t ends = LineEnds64(b + at);
    if (end_ - at < 64) ends &= (std::uint64_t{1} << (end_ - at)) - 1;
    bool more = true;
    for (; ends != 0 && more; ends &= ends - 1) more = take(at + static_cast<std::size_t>(std::countr_zero(ends)));
    if (!more) break;
  }
#else
  for (std::size_t e; (e = FindLineEnd(b, start, end_)) < end_ && take(e);) {
  }
#endif
  pos_ += start - begin_;
  begin_ = start;
  if (n > 0) return n;
  // No whole line in the buffer: Next() reads on, and cuts a long line.
  if (!Next(lines[0])) return 0;
  if (lines[0].data() != longLine_.data()) return 1;
  if (!spill_) spill_ = std::make_unique<char[]>(kMaxLine + kReadPastLine);
  std::memcpy(spill_.get(), lines[0].data(), lines[0].size());
  lines[0] = std::string_view(spill_.get(), lines[0].size());
  return 1;
}

std::size_t LineReader::ReadablePast(std::string_view line) const {
  const auto within = [&line](const char* room, std::size_t size) {
    const std::less_equal<const char*> before;
    return before(room, line.data()) && before(line.data() + line.size(), room + size);
  };
  if (within(buf_.get(), cap_)) {
    return cap_ + MarkSearch::kReadAhead - static_cast<std::size_t>(line.data() + line.size() - buf_.get());
  }
  if (spill_ && within(spill_.get(), kMaxLine)) {
    return kMaxLine + kReadPastLine - static_cast<std::size_t>(line.data() + line.size() - spill_.get());
  }
  return 0;
}

bool LineReader::AtEnd() {
  if (begin_ < end_) return false;
  Fill();
  return begin_ == end_;
}

void LineReader::Seek(std::uint64_t offset) {
  // A place within what the buffer holds is reached without reading again:
  // a search that hops from day header to day header stays in its buffer.
  const std::uint64_t bufferStart = pos_ - begin_;
  if (offset >= bufferStart && offset <= bufferStart + end_) {
    begin_ = static_cast<std::size_t>(offset - bufferStart);
    pos_ = offset;
    return;
  }
  file_.Seek(static_cast<std::int64_t>(offset));
  begin_ = end_ = 0;
  pos_ = offset;
  eof_ = false;
}

void LineReader::StopAt(std::uint64_t end) {
  stop_ = end;
  eof_ = false;
  // What the buffer holds past the end is dropped; the file is then read
  // on from the end of what it keeps, should the end be lifted again.
  const std::uint64_t bufferStart = pos_ - begin_;
  if (end < bufferStart + end_) {
    end_ = static_cast<std::size_t>(end - bufferStart);
    file_.Seek(static_cast<std::int64_t>(end));
  }
}

std::uint64_t LineStartFrom(File& file, std::uint64_t at, std::uint64_t size) {
  // The byte before `at` may end a line; after a CR the next byte tells
  // whether it is the CR of a CR LF.
  char buf[512];
  bool afterCr = false;
  for (std::uint64_t from = at - 1; from < size;) {
    const std::size_t got =
        file.ReadSomeAt(buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, size - from)), from);
    if (got == 0) break;
    if (afterCr) return buf[0] == '\n' ? from + 1 : from;
    const std::size_t i = FindLineEnd(buf, 0, got);
    if (i < got) {
      if (buf[i] == '\n') return from + i + 1;
      if (i + 1 < got) return buf[i + 1] == '\n' ? from + i + 2 : from + i + 1;
      afterCr = true;
    }
    from += got;
  }
  return size;
}

bool LineReader::Next(std::string_view& line) {
  std::size_t scanned = begin_;  // bytes before this index hold no line end
  bool inLongLine = false;
  for (;;) {
    char* b = buf_.get();
    std::size_t i = FindLineEnd(b, scanned, end_);
    if (i < end_) {
      // A CR at the end of the buffer may be the first half of CR LF.
      if (b[i] == '\r' && i + 1 == end_ && !eof_) {
        std::size_t shift = begin_;
        Fill();
        i -= shift;
        b = buf_.get();
        if (i + 1 == end_ && !eof_) {
          // The line and its CR fill the whole buffer. Its first 255 bytes
          // are set aside so the buffer can take the next byte: an LF there
          // belongs to this line end, and Position() must name the byte
          // after it, or a Seek() back would read an empty line.
          if (!inLongLine) longLine_.assign(b + begin_, i - begin_ < kMaxLine ? i - begin_ : kMaxLine);
          pos_ += end_ - begin_;
          begin_ = end_;
          Fill();
          if (begin_ < end_ && buf_[begin_] == '\n') {
            ++begin_;
            ++pos_;
          }
          line = longLine_;
          return true;
        }
      }
      std::size_t len = i - begin_;
      std::size_t stop = i + 1;
      if (b[i] == '\r' && stop < end_ && b[stop] == '\n') ++stop;
      if (inLongLine) {
        line = longLine_;
      } else {
        line = std::string_view(b + begin_, len < kMaxLine ? len : kMaxLine);
      }
      pos_ += stop - begin_;
      begin_ = stop;
      return true;
    }
    // No line end in the buffer yet.
    if (!inLongLine && end_ - begin_ >= kMaxLine && end_ - begin_ == cap_) {
      // The line outgrows the buffer: keep its first 255 bytes and skip on.
      longLine_.assign(b + begin_, kMaxLine);
      inLongLine = true;
    }
    if (inLongLine && end_ - begin_ == cap_) {
      // Drop what was scanned; it belongs to the skipped tail.
      pos_ += end_ - begin_;
      begin_ = end_;
    }
    std::size_t shift = begin_;
    scanned = end_;
    if (!Fill()) {
      scanned -= shift;
      if (begin_ == end_ && !inLongLine) return false;
      // The last line has no line end.
      if (inLongLine) {
        line = longLine_;
      } else {
        std::size_t len = end_ - begin_;
        line = std::string_view(buf_.get() + begin_, len < kMaxLine ? len : kMaxLine);
      }
      pos_ += end_ - begin_;
      begin_ = end_;
      return true;
    }
    scanned -= shift;
  }
}

// ---- TextWriter --------------------------------------------------------------

TextWriter TextWriter::Create(const std::string& path) { return TextWriter(File::Create(path)); }
TextWriter TextWriter::Rewrite(const std::string& path) { return TextWriter(File::Rewrite(path)); }
TextWriter TextWriter::Append(const std::string& path) { return TextWriter(File::OpenAppend(path)); }

TextWriter::~TextWriter() {
  // An unclosed writer (an exception is on its way) drops its buffer; the
  // file-error ending leaves work files as they are.
}

void TextWriter::Flush() {
  if (buf_.empty()) return;
  file_.WriteAll(buf_);
  buf_.clear();
}

void TextWriter::Line(std::string_view text) {
  buf_.append(text);
  buf_.append("\r\n");
  if (buf_.size() >= 65536) Flush();
}

void TextWriter::Raw(std::string_view bytes) {
  // A large block goes to the file as it is, without a copy into the buffer.
  if (buf_.empty() && bytes.size() >= 65536) {
    file_.WriteAll(bytes);
    return;
  }
  buf_.append(bytes);
  if (buf_.size() >= 65536) Flush();
}

void TextWriter::Close(bool sync) {
  if (!file_.is_open()) return;
  Flush();
  if (sync) file_.Sync();
  file_.Close();
}

}  // namespace talverin
