// The lines of a report, built field by field in one block of memory and
// handed to the report's file a block at a time: a report of a hundred
// megabytes is written at the speed of copying it, with no string made per
// line and a few hundred large writes in all.
//
//   WriteReportLines(TextWriter::Rewrite(path), [&](ReportLines& out) {
//     out.Line("   Failed Calls");
//     out.Text(kLeftEdge).Left(node, 18).Right(cost, 8).End();
//   });
//
// Left and Right lay a text out in a field as LeftJustify and RightJustify
// do; End ends the line with CR LF. The fields are copied straight into the
// block: a report line costs a few copies of its bytes and no more.
//
// Beside the real file system the full blocks are written on a thread of
// the report's own while the next block is built, so that building the
// lines and the kernel's copying of them take turns no more. The file then
// sees the same writes in the same order, and a report that cannot be
// built or written ends as one written block after block would: the first
// failure in that order is the one thrown (a write that failed before a
// read of a work file failed, say), and a block not yet full when building
// failed is never written.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/block_writer.hpp"
#include "common/line_reader.hpp"
#include "common/text.hpp"

namespace talverin::reports {

class ReportLines {
 public:
  explicit ReportLines(TextWriter out);
  ReportLines(const ReportLines&) = delete;
  ReportLines& operator=(const ReportLines&) = delete;
  // Waits for the writes handed on (an exception is on its way).
  ~ReportLines() = default;

  ReportLines& Text(std::string_view text) {
    Chars::copy(Room(text.size()), text.data(), text.size());
    return *this;
  }
  ReportLines& Fill(std::size_t count, char c = ' ') {
    Chars::assign(Room(count), count, c);
    return *this;
  }
  ReportLines& Left(std::string_view text, int width) {
    const Field f = FieldOf(text, width);
    char* at = Room(f.width);
    Chars::copy(at, text.data(), f.text);
    Chars::assign(at + f.text, f.width - f.text, ' ');
    return *this;
  }
  ReportLines& Right(std::string_view text, int width, char fill = ' ') {
    const Field f = FieldOf(text, width);
    char* at = Room(f.width);
    Chars::assign(at, f.width - f.text, fill);
    Chars::copy(at + f.width - f.text, text.data(), f.text);
    return *this;
  }
  void End() {
    char* at = Room(2);
    at[0] = '\r';
    at[1] = '\n';
    if (used_ >= full_) Hand();
  }
  void Line(std::string_view text) { Text(text).End(); }

  // Writes what is left and closes the file.
  void Close();
  // Building failed: waits for the blocks handed on and throws the error
  // of the one whose write failed, if one did.
  void Abandon();

 private:
  // Writes of a quarter of a megabyte cost the kernel markedly less per
  // byte than the 64 KiB of a TextWriter's own buffer. Blocks of a megabyte
  // written beside the building cost it less again, and they hand over a
  // quarter as often: a report of 78 MB is written in two thirds of the
  // time. A test's file system sees the quarter-megabyte writes it always
  // has.
  static constexpr std::size_t kBlock = 256 * 1024;
  static constexpr std::size_t kBlockAside = 1024 * 1024;
  // Room for the longest line beyond a full block, so that a block seldom
  // grows while it fills.
  static constexpr std::size_t kSlack = 4096;
  // Copies and fills that do nothing for no bytes (an empty view may have
  // no data).
  using Chars = std::char_traits<char>;

  // The bytes of a field: its width (0 to 255) and those of the text in
  // it, which is taken as the text helpers take it (its first 255 bytes).
  struct Field {
    std::size_t width;
    std::size_t text;
  };
  static Field FieldOf(std::string_view text, int width) {
    const auto w = static_cast<std::size_t>(std::clamp(width, 0, 255));
    return {w, std::min(text.size(), w)};
  }

  // `n` bytes more at the end of the block, to be filled in.
  char* Room(std::size_t n) {
    if (used_ + n > room_) Grow(n);
    char* at = block_.get() + used_;
    used_ += n;
    return at;
  }
  void Grow(std::size_t n);
  // The block is full: written here, or handed to the writing thread.
  void Hand();

  TextWriter out_;
  // A report is the body of its post, which the commit forces to disk
  // before its journal: what is written of it goes on to the disk while
  // the rest is built (only where the blocks are written aside).
  WritebackAside writeback_;
  std::int64_t written_ = 0;        // the bytes the thread was handed
  std::int64_t writebackFrom_ = 0;  // the end of those passed to writeback_
  std::unique_ptr<char[]> block_;
  std::size_t used_ = 0;
  std::size_t room_ = 0;
  std::unique_ptr<char[]> handed_;  // the block the thread is writing
  std::size_t handedRoom_ = 0;
  bool aside_;
  std::size_t full_;  // the size at which a block is written
  std::unique_ptr<BlockWriter> writer_;  // started at the first full block
};

// Builds a report with `build` and closes its file; when building throws,
// the report ends as ReportLines::Abandon says.
template <typename Build>
void WriteReportLines(TextWriter out, Build build) {
  ReportLines lines(std::move(out));
  try {
    build(lines);
  } catch (...) {
    lines.Abandon();
    throw;
  }
  lines.Close();
}

}  // namespace talverin::reports
