// Reading text files line by line.
//
// LineReader streams a file through a large buffer and yields each line as a
// view, without its line end and cut to 255 bytes (the rest of a longer line
// is skipped). A line ends at LF, CR LF or a lone CR; a last line without a
// line end still counts. Bytes pass through untouched.
//
// Position() is the byte offset of the next line to be read; Seek() goes
// back to such an offset, so a pass can return to a place another pass found.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/fs.hpp"
#include "common/mark_search.hpp"

namespace talverin {

inline constexpr std::size_t kMaxLine = 255;

// The first CR or LF in b[from, to), or `to`.
std::size_t FindLineEnd(const char* b, std::size_t from, std::size_t to);

// The offsets of the lines of a file that begin with `mark`, in order, for a
// file of `size` bytes, and each of those lines as LineReader::Next gives it:
// SkipToLineStartingWith looks them up rather than searching the file again,
// and a reader of the lines need not read the file at each of them. Made
// while a copy is written, by reading the copy behind the writer
// (IndexLineStarts).
struct LineStartIndex {
  std::string mark;
  std::uint64_t size = 0;
  bool complete = false;  // false: not made, or a read failed; then unused
  std::vector<std::uint64_t> starts;
  std::vector<std::string> lines;  // without the line end, cut to kMaxLine bytes
};

// Reads the file open on `fd` through `fs` from its start and lists its lines
// that begin with `mark` (a few bytes, not starting with a line end), as
// SkipToLineStartingWith would find them. `ready(pos)` tells how many bytes
// of the file may be read, once that is more than `pos` (waiting for a writer
// if need be), or returns `pos` when the file is complete. An index whose
// read fails is returned incomplete.
LineStartIndex IndexLineStarts(FileSystem& fs, int fd, std::string_view mark,
                               const std::function<std::uint64_t(std::uint64_t)>& ready);

// The first place at or after `at` (0 < at) in the file, whose first `size`
// bytes are read, at which a line begins as LineReader reads its lines: after
// an LF, or after a CR that no LF follows; `size` when no line begins before
// it. The file's position is left as it is. A pass over a large file splits
// it there into parts that hold whole lines.
std::uint64_t LineStartFrom(File& file, std::uint64_t at, std::uint64_t size);

class LineReader {
 public:
  // Opens the file for reading; throws FileError when it cannot.
  explicit LineReader(const std::string& path, std::size_t bufferSize = 1 << 20);

  // False at the end of the file. The view stays valid until the next call.
  bool Next(std::string_view& line);
  // Next() for many lines at once: up to lines.size() lines into `lines`,
  // their number returned, 0 at the end of the file. The lines that lie
  // whole in the buffer are cut in one sweep over it, without a call for
  // each; the views stay valid until the next call. A pass that reads every
  // line of a long list spends less on the reading than on its fields.
  // The kReadPastLine bytes after each line may be read too (they mean
  // nothing): a field at a line's end can be tested many bytes at a time.
  static constexpr std::size_t kReadPastLine = 64;
  std::size_t NextLines(std::span<std::string_view> lines);
  // How many bytes after `line`, a view that Next() or NextLines() gave,
  // may be read too (they mean nothing), at least kReadPastLine for a line
  // of NextLines(): a search for marks in the line then reads on in place.
  std::size_t ReadablePast(std::string_view line) const;
  bool AtEnd();
  // Passes over whole lines up to the next one that begins with `mark` (a
  // few bytes), searching the buffer without cutting it into lines; the
  // next Next() returns that line. False, at the end of the file, when no
  // line begins so. Call it at a line start (after Next, Seek or Rewind).
  bool SkipToLineStartingWith(std::string_view mark);
  // Lets SkipToLineStartingWith look up the lines that begin with
  // `index.mark` in `index` (kept by the caller, outliving the reader): when
  // it is complete and made for a file of this file's size now.
  void UseLineStarts(const LineStartIndex& index);
  // The index in use; null when there is none.
  const LineStartIndex* lineStarts() const { return starts_; }
  // Next(), passing over the lines that do not contain `mark` (a few bytes,
  // no line end) within their first 255 bytes, nor begin with `startMark`
  // when one is given: the buffer is searched for the marks themselves, not
  // cut into lines. False at the end of the file when no line does. Call it
  // at a line start.
  bool NextContaining(std::string_view mark, std::string_view& line, std::string_view startMark = {});
  // The same for several marks at once: Next(), passing over the lines that
  // hold none of `marks` within their first 255 bytes; the marks of
  // `atLineStart` (a bit for each, as MarkSearch numbers them) count only
  // at the start of a line. The buffer is read once for all marks.
  bool NextWith(const MarkSearch& marks, std::string_view& line, unsigned atLineStart = 0);
  std::uint64_t Position() const { return pos_; }
  void Seek(std::uint64_t offset);
  void Rewind() { Seek(0); }
  // Reads the file from now on as if it ended at `end` (at or after
  // Position()): a part of the file that ends at a line start reads as a
  // file of its own. kWholeFile lifts it.
  static constexpr std::uint64_t kWholeFile = ~std::uint64_t{0};
  void StopAt(std::uint64_t end);
  void Close() { file_.Close(); }
  const std::string& path() const { return file_.path(); }

 private:
  bool Fill();  // false when nothing more could be read
  // The start of the first line in the buffer from begin_ on that NextWith
  // wants; end_ when no whole such line is in the buffer.
  std::size_t MarkedLineStart(const MarkSearch& marks, unsigned atLineStart) const;

  File file_;
  std::unique_ptr<char[]> buf_;
  std::size_t cap_;
  std::size_t begin_ = 0;   // first unread byte in buf_
  std::size_t end_ = 0;     // one past the last valid byte
  std::uint64_t pos_ = 0;   // file offset of buf_[begin_]
  bool eof_ = false;
  std::string longLine_;   // a line that spans buffer refills
  // Such a line as NextLines() gives it, with room to read past it.
  std::unique_ptr<char[]> spill_;
  const LineStartIndex* starts_ = nullptr;
  std::uint64_t stop_ = kWholeFile;  // the end as StopAt set it
};

// Writes text lines ending in CR LF through a buffer. Create() makes a work
// file new (File::Create); Rewrite() empties or makes a file the sysop may
// have linked, Append() adds to its end (both File::Rewrite's rules for
// links). Errors throw FileError.
class TextWriter {
 public:
  static TextWriter Create(const std::string& path);
  static TextWriter Rewrite(const std::string& path);
  static TextWriter Append(const std::string& path);
  TextWriter(TextWriter&&) = default;
  ~TextWriter();

  void Line(std::string_view text);  // text + CR LF
  void Raw(std::string_view bytes);
  // Flushes and closes; with `sync` also forces the data to disk.
  void Close(bool sync = false);
  const std::string& path() const { return file_.path(); }
  // The file itself, for blocks written past the buffer (while the buffer
  // is empty, so that the bytes keep their order).
  File& file() { return file_; }

 private:
  explicit TextWriter(File f) : file_(std::move(f)) {}
  void Flush();
  File file_;
  std::string buf_;
};

}  // namespace talverin
