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
// do; End ends the line with CR LF.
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

#include <cstddef>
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
    block_.append(text);
    return *this;
  }
  ReportLines& Fill(std::size_t count, char c = ' ') {
    block_.append(count, c);
    return *this;
  }
  ReportLines& Left(std::string_view text, int width) {
    AppendLeftJustified(block_, text, width);
    return *this;
  }
  ReportLines& Right(std::string_view text, int width, char fill = ' ') {
    AppendRightJustified(block_, text, width, fill);
    return *this;
  }
  void End() {
    block_.append("\r\n");
    if (block_.size() >= kBlock) Hand();
  }
  void Line(std::string_view text) { Text(text).End(); }

  // Writes what is left and closes the file.
  void Close();
  // Building failed: waits for the blocks handed on and throws the error
  // of the one whose write failed, if one did.
  void Abandon();

 private:
  // Writes of a quarter of a megabyte cost the kernel markedly less per
  // byte than the 64 KiB of a TextWriter's own buffer.
  static constexpr std::size_t kBlock = 256 * 1024;

  // The block is full: written here, or handed to the writing thread.
  void Hand();

  TextWriter out_;
  std::string block_;
  std::string handed_;  // the block the thread is writing
  bool aside_;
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
