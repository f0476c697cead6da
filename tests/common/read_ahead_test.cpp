/*
 * Checks that handing blocks of lines to a handler ahead of the writer gives the same output as
 * reading the file one line at a time. A plain LineReader loop makes the expected text, and the
 * handler writes each line in the same form, so the two results compare as whole strings. The
 * second test then fails the handler, a read and a write in turn, and checks which error reaches
 * the caller.
 */
#include "common/read_ahead.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <stdexcept>
#include <string>

#include "common/file_error.hpp"
#include "support/testkit.hpp"

namespace talverin {
namespace {

using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

// Lines of every length up to past the cut, several blocks' worth.
std::string ManyLines() {
  std::mt19937 rng(5);
  std::string text;
  while (text.size() < 3 * 1024 * 1024) {
    // Each line starts with its own offset in the text, so a block that is lost, repeated or out
    // of order changes the output.
    text += std::to_string(text.size()) + std::string(rng() % 300, 'a' + static_cast<char>(rng() % 26));
    text += rng() % 2 ? "\r\n" : "\n";
  }
  return text;
}

// Writes each line with its length before it; a block's bytes live in its
// slot until the slot comes again. Throws at the block `failAt`.
class Numbering : public LineHandler {
 public:
  explicit Numbering(int failAt = -1) : failAt_(failAt) {}
  bool ended = false;
  bool endedBeforeLast = false;

  std::string_view Handle(std::size_t slot, LineBlock& lines, bool last) override {
    // The count is compared before it goes up: with 2 the third block throws, and the default of
    // -1 matches no block.
    if (blocks_++ == failAt_) throw std::runtime_error("handler failed");
    if (last) endedBeforeLast = ended;
    std::string& out = slots_[slot];
    out.clear();
    std::string_view line;
    while (lines.Next(line)) out.append(std::to_string(line.size())).append(" ").append(line).append("\n");
    return out;
  }

 private:
  int failAt_;
  int blocks_ = 0;
  std::string slots_[kReadAheadBlocks];
};

std::string NumberedLines(const std::string& path) {
  LineReader reader(path);
  std::string out;
  std::string_view line;
  while (reader.Next(line)) out.append(std::to_string(line.size())).append(" ").append(line).append("\n");
  return out;
}

TEST(ReadAhead, WritesWhatTheHandlerMadeOfEachBlockInOrder) {
  TempDir dir;
  // The empty text matters too: endedBeforeLast starts false, so the check below passes only if an
  // empty file still brings the handler a last block.
  for (const std::string& text : {ManyLines(), std::string("one line without an end"), std::string()}) {
    WriteFile("in.txt", text);
    Numbering handler;
    {
      LineReader in("in.txt");
      TextWriter out = TextWriter::Create("out.txt");
      HandleLinesAhead(in, out, handler, [&] { handler.ended = true; });
      out.Close();
    }
    EXPECT_EQ(ReadFile("out.txt"), NumberedLines("in.txt")) << text.size();
    EXPECT_TRUE(handler.endedBeforeLast);
    std::remove("out.txt");
  }
}

TEST(ReadAhead, AnErrorOnEitherThreadEndsItThere) {
  TempDir dir;
  WriteFile("in.txt", ManyLines());
  struct Case {
    const char* what;
    int handlerFailsAt;
    CallFault fault;
    int code;  // of the FileError; 0: the handler's error
  };
  const Case cases[] = {
      {"handler", 2, {.nth = 1000, .calls = kCallSync}, 0},
      {"read", -1, {.nth = 2, .err = EIO, .calls = kCallRead}, EIO},
      {"write", -1, {.nth = 1, .err = ENOSPC, .calls = kCallWrite}, kWriteFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultyFileSystem faulty;
    ScopedFs use(faulty);
    LineReader in("in.txt");
    TextWriter out = TextWriter::Create(std::string("out-") + c.what);
    // Set after both files are open, so that opening them cannot trip the fault.
    faulty.FailCall(c.fault);
    Numbering handler(c.handlerFailsAt);
    try {
      HandleLinesAhead(in, out, handler, [] {});
      out.Close();
      ADD_FAILURE() << "no error came through";
    } catch (const FileError& e) {
      EXPECT_EQ(e.code(), c.code);
    } catch (const std::runtime_error& e) {
      // A plain runtime_error is right for the handler's case alone, the one with code 0.
      EXPECT_EQ(c.code, 0) << e.what();
    }
  }
}

}  // namespace
}  // namespace talverin
