#include "common/line_reader.hpp"

#include <cstring>

namespace talverin {

LineReader::LineReader(const std::string& path, std::size_t buffer_size)
    : file_(File::OpenRead(path)), cap_(buffer_size < 1024 ? 1024 : buffer_size) {
  buf_ = std::make_unique<char[]>(cap_);
}

bool LineReader::Fill() {
  if (begin_ > 0) {
    std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (eof_ || end_ == cap_) return false;
  std::size_t got = file_.ReadSome(buf_.get() + end_, cap_ - end_);
  if (got == 0) {
    eof_ = true;
    return false;
  }
  end_ += got;
  return true;
}

bool LineReader::AtEnd() {
  if (begin_ < end_) return false;
  Fill();
  return begin_ == end_;
}

void LineReader::Seek(std::uint64_t offset) {
  file_.Seek(static_cast<std::int64_t>(offset));
  begin_ = end_ = 0;
  pos_ = offset;
  eof_ = false;
}

bool LineReader::Next(std::string_view& line) {
  std::size_t scanned = begin_;  // bytes before this index hold no line end
  bool long_line = false;
  for (;;) {
    char* b = buf_.get();
    std::size_t i = scanned;
    while (i < end_ && b[i] != '\n' && b[i] != '\r') ++i;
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
          if (!long_line) long_line_.assign(b + begin_, i - begin_ < kMaxLine ? i - begin_ : kMaxLine);
          pos_ += end_ - begin_;
          begin_ = end_;
          Fill();
          if (begin_ < end_ && buf_[begin_] == '\n') {
            ++begin_;
            ++pos_;
          }
          line = long_line_;
          return true;
        }
      }
      std::size_t len = i - begin_;
      std::size_t stop = i + 1;
      if (b[i] == '\r' && stop < end_ && b[stop] == '\n') ++stop;
      if (long_line) {
        line = long_line_;
      } else {
        line = std::string_view(b + begin_, len < kMaxLine ? len : kMaxLine);
      }
      pos_ += stop - begin_;
      begin_ = stop;
      return true;
    }
    // No line end in the buffer yet.
    if (!long_line && end_ - begin_ >= kMaxLine && end_ - begin_ == cap_) {
      // The line outgrows the buffer: keep its first 255 bytes and skip on.
      long_line_.assign(b + begin_, kMaxLine);
      long_line = true;
    }
    if (long_line && end_ - begin_ == cap_) {
      // Drop what was scanned; it belongs to the skipped tail.
      pos_ += end_ - begin_;
      begin_ = end_;
    }
    std::size_t shift = begin_;
    scanned = end_;
    if (!Fill()) {
      scanned -= shift;
      if (begin_ == end_ && !long_line) return false;
      // The last line has no line end.
      if (long_line) {
        line = long_line_;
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
