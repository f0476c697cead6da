#include "common/line_reader.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "common/file_error.hpp"
#include "support/testkit.hpp"

namespace talverin {
namespace {

using namespace std::string_literals;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

struct Read {
  std::vector<std::string> lines;
  std::vector<std::uint64_t> ends;  // Position() after each line
};

// Line by line with Next(), or `batch` lines at a time with NextLines();
// then the position is known after the last line of each batch only, and
// that is the one recorded for each of the batch's lines. The bytes after
// each line of a batch are read as well: a sanitized build tells when they
// may not be.
Read ReadAll(const std::string& path, std::size_t buffer = 1024, std::size_t batch = 0) {
  LineReader r(path, buffer);
  Read out;
  std::string_view line;
  if (batch == 0) {
    while (r.Next(line)) {
      out.lines.emplace_back(line);
      out.ends.push_back(r.Position());
    }
  } else {
    std::vector<std::string_view> lines(batch);
    volatile unsigned char past = 0;  // the bytes are read, not only named
    while (const std::size_t n = r.NextLines(lines)) {
      EXPECT_LE(n, batch);
      for (std::size_t i = 0; i < n; ++i) {
        out.lines.emplace_back(lines[i]);
        out.ends.push_back(r.Position());
        for (std::size_t k = 0; k < LineReader::kReadPastLine; ++k) {
          past = past ^ static_cast<unsigned char>(lines[i].data()[lines[i].size() + k]);
        }
      }
    }
  }
  EXPECT_TRUE(r.AtEnd());
  return out;
}

// The batches' reading gives the lines of line-by-line reading, and after
// each batch the position after its last line.
void ExpectBatchesRead(const std::string& path, std::size_t buffer, const Read& want) {
  for (std::size_t batch : {std::size_t{1}, std::size_t{3}, std::size_t{256}}) {
    const Read got = ReadAll(path, buffer, batch);
    ASSERT_EQ(got.lines, want.lines) << "batch " << batch;
    for (std::size_t i = 0; i < got.lines.size(); ++i) {
      if (i + 1 == got.lines.size() || got.ends[i + 1] != got.ends[i]) {
        ASSERT_EQ(got.ends[i], want.ends[i]) << "batch " << batch << ", line " << i;
      }
    }
  }
}

// The rule written out plainly: a line ends at LF, CR LF or a lone CR, is cut
// to 255 bytes, and a last line without a line end still counts.
Read Reference(const std::string& s) {
  Read out;
  std::string cur;
  auto push = [&](std::uint64_t end) {
    out.lines.push_back(cur.substr(0, 255));
    out.ends.push_back(end);
    cur.clear();
  };
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i++];
    if (c == '\n') {
      push(i);
    } else if (c == '\r') {
      if (i < s.size() && s[i] == '\n') ++i;
      push(i);
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) push(s.size());
  return out;
}

// Every line of the file as Next() reads it, with the offset it starts at.
std::vector<std::pair<std::uint64_t, std::string>> LinesAndStarts(const std::string& path) {
  LineReader plain(path, 1024);
  std::vector<std::pair<std::uint64_t, std::string>> lines;
  std::string_view line;
  for (std::uint64_t at = plain.Position(); plain.Next(line); at = plain.Position()) {
    lines.emplace_back(at, std::string(line));
  }
  return lines;
}

TEST(LineReader, LineEnds) {
  TempDir dir;
  struct Case {
    std::string contents;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {}},
      {"a\nb\r\nc\rd", {"a", "b", "c", "d"}},
      {"a\n", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r", {"a"}},
      {"\n\r\n\r", {"", "", ""}},
      {"\r\r\n\n", {"", "", ""}},
      {"\n\r", {"", ""}},  // LF then a lone CR: two lines, not one "LF CR" pair
      {"last line", {"last line"}},
      {std::string("n\0l\xFF\x80\r\n\xFF", 8), {std::string("n\0l\xFF\x80", 5), "\xFF"}},
  };
  for (const Case& c : cases) {
    WriteFile("t.txt", c.contents);
    EXPECT_EQ(ReadAll("t.txt").lines, c.want);
    ExpectBatchesRead("t.txt", 1024, Reference(c.contents));
  }
}

TEST(LineReader, LongLinesAreCut) {
  TempDir dir;
  const std::size_t lengths[] = {0, 254, 255, 256, 1023, 1024, 1025, 2048, 100000};
  std::string contents;
  std::vector<std::string> want;
  int n = 0;
  for (std::size_t len : lengths) {
    std::string line(len, static_cast<char>('a' + n++));
    if (len > 0) line[0] = '<';
    contents += line + "\r\n";
    want.push_back(line.substr(0, 255));
  }
  contents += std::string(100000, 'z');  // a long last line without a line end
  want.push_back(std::string(255, 'z'));
  WriteFile("long.txt", contents);
  for (std::size_t buffer : {std::size_t{1024}, std::size_t{4096}, std::size_t{1} << 20}) {
    Read got = ReadAll("long.txt", buffer);
    EXPECT_EQ(got.lines, want) << buffer;
    ASSERT_FALSE(got.ends.empty());
    EXPECT_EQ(got.ends.back(), contents.size());
    ExpectBatchesRead("long.txt", buffer, got);
  }
}

// Random files with every kind of line end and lines around the buffer size,
// so that CR LF pairs and long lines fall across refills at many offsets.
TEST(LineReader, MatchesTheRuleAcrossRefills) {
  TempDir dir;
  std::mt19937 rng(20240314);
  const char* ends[] = {"\n", "\r\n", "\r"};
  const std::size_t special[] = {0, 1, 254, 255, 256, 1021, 1022, 1023, 1024, 1025, 3000};
  for (int round = 0; round < 60; ++round) {
    std::string contents;
    while (contents.size() < 12000) {
      std::size_t len = rng() % 4 == 0 ? special[rng() % std::size(special)] : rng() % 300;
      for (std::size_t i = 0; i < len; ++i) contents += static_cast<char>('!' + rng() % 90);
      contents += ends[rng() % 3];
    }
    if (round % 2) contents += "tail";
    WriteFile("r.txt", contents);
    Read want = Reference(contents);
    Read got = ReadAll("r.txt", 1024);
    ASSERT_EQ(got.lines, want.lines) << "round " << round;
    ASSERT_EQ(got.ends, want.ends) << "round " << round;
    ExpectBatchesRead("r.txt", 1024, want);
  }
}

TEST(LineReader, CrLfAtTheEndOfAFullBuffer) {
  TempDir dir;
  // A 1023-byte line and its CR fill the 1024-byte buffer exactly; the LF
  // comes with the next refill and must not make an empty line.
  std::string contents = std::string(1023, 'a') + "\r\nnext\r\n" + std::string(1023, 'b') + "\rc\n";
  WriteFile("full.txt", contents);
  Read got = ReadAll("full.txt", 1024);
  EXPECT_EQ(got.lines, (std::vector<std::string>{std::string(255, 'a'), "next", std::string(255, 'b'), "c"}));
  EXPECT_EQ(got.ends, Reference(contents).ends);
  ExpectBatchesRead("full.txt", 1024, Reference(contents));
}

TEST(LineReader, PositionAndSeekRoundTrip) {
  TempDir dir;
  std::string contents;
  for (int i = 0; i < 400; ++i) {
    contents += "line " + std::to_string(i) + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
    if (i % 50 == 0) contents += std::string(1500, 'L') + "\r\n";
  }
  WriteFile("s.txt", contents);
  LineReader r("s.txt", 1024);
  std::vector<std::pair<std::uint64_t, std::string>> seen;
  std::string_view line;
  for (;;) {
    std::uint64_t at = r.Position();
    if (!r.Next(line)) break;
    seen.emplace_back(at, std::string(line));
  }
  ASSERT_GT(seen.size(), 400u);
  for (std::size_t k : {std::size_t{0}, std::size_t{1}, std::size_t{77}, seen.size() / 2, seen.size() - 1, std::size_t{5}}) {
    r.Seek(seen[k].first);
    ASSERT_TRUE(r.Next(line));
    EXPECT_EQ(line, seen[k].second) << k;
    // Reading on from there gives the following lines in order.
    if (k + 1 < seen.size()) {
      ASSERT_TRUE(r.Next(line));
      EXPECT_EQ(line, seen[k + 1].second);
    }
  }
  r.Rewind();
  ASSERT_TRUE(r.Next(line));
  EXPECT_EQ(line, "line 0");
  r.Seek(contents.size());
  EXPECT_TRUE(r.AtEnd());
  EXPECT_FALSE(r.Next(line));
}

TEST(LineReader, MissingFileIsAFileError) {
  TempDir dir;
  try {
    LineReader r("nothere.txt");
    FAIL() << "opened a missing file";
  } catch (const FileError& e) {
    EXPECT_EQ(e.code(), ENOENT);
    EXPECT_EQ(e.path(), "nothere.txt");
  }
}

// The search for the next line that begins with a mark must stop where
// reading line by line would: at the same line and the same offset, across
// refills, behind every kind of line end, and never at a mark inside a line
// or in the skipped tail of a long one.
TEST(LineReader, SkippingToAMarkStopsWhereLineByLineReadingWould) {
  TempDir dir;
  std::mt19937 rng(19940815);
  const char* ends[] = {"\n", "\r\n", "\r"};
  const char* pieces[] = {"---", "----------  Mon 15 Aug 94", "+ 12:00:00  ---=== x ===---", "--", "-", "x---"};
  for (int round = 0; round < 40; ++round) {
    std::string contents;
    while (contents.size() < 20000) {
      std::string line;
      unsigned kind = rng() % 11;
      if (kind < 3) {
        line = pieces[rng() % std::size(pieces)];
      } else if (kind < 4) {
        // A mark about the 255th byte, or in a long line's tail.
        line = std::string(rng() % 2 ? 248 + rng() % 10 : 250 + rng() % 1200, 'y') + "---";
      } else if (kind < 5) {
        line = "---" + std::string(240 + rng() % 40, 'h');  // a marked line near or over the cut
      } else {
        for (std::size_t n = rng() % 80; n > 0; --n) line += static_cast<char>('!' + rng() % 90);
      }
      contents += line;
      // Now and then a mark falls right after a lone CR or the CR of a pair.
      contents += ends[rng() % 3];
    }
    if (round % 2) contents += "---tail";
    WriteFile("m.txt", contents);

    // Line by line: each line start from which the mark is searched, and
    // the line at which the search must stop.
    const std::vector<std::pair<std::uint64_t, std::string>> lines = LinesAndStarts("m.txt");
    std::string_view line;
    // The same lines listed as a copy's writer hands them over, a few
    // hundred bytes at a time: marks fall across every kind of boundary.
    std::vector<std::uint64_t> marked;
    std::vector<std::string> markedLines;
    for (const auto& [at, text] : lines) {
      if (!text.starts_with("---")) continue;
      marked.push_back(at);
      markedLines.push_back(text);
    }
    File file = File::OpenRead("m.txt");
    const std::uint64_t step = 1 + rng() % 700;
    const LineStartIndex index = IndexLineStarts(Fs(), file.fd(), "---", [&](std::uint64_t pos) {
      return std::min<std::uint64_t>(contents.size(), pos + step);
    });
    file.Close();
    ASSERT_TRUE(index.complete);
    EXPECT_EQ(index.size, contents.size());
    EXPECT_EQ(index.starts, marked) << "round " << round;
    EXPECT_EQ(index.lines, markedLines) << "round " << round;

    LineReader fast("m.txt", 1024);
    LineReader listed("m.txt", 1024);
    listed.UseLineStarts(index);
    for (std::size_t from = 0; from < lines.size(); from += 1 + rng() % 40) {
      std::size_t want = from;
      while (want < lines.size() && !lines[want].second.starts_with("---")) ++want;
      for (LineReader* reader : {&fast, &listed}) {
        reader->Seek(lines[from].first);
        const bool found = reader->SkipToLineStartingWith("---");
        ASSERT_EQ(found, want < lines.size()) << "round " << round << " from line " << from;
        if (!found) {
          EXPECT_TRUE(reader->AtEnd());
          continue;
        }
        EXPECT_EQ(reader->Position(), lines[want].first) << "round " << round << " from line " << from;
        ASSERT_TRUE(reader->Next(line));
        EXPECT_EQ(line, lines[want].second);
      }
    }
    // A mark anywhere in a line's first 255 bytes, found by searching the
    // buffer: the same line as Next() and a test of each line would give,
    // and the same place after it.
    for (std::size_t from = 0; from < lines.size(); from += 1 + rng() % 40) {
      std::size_t want = from;
      while (want < lines.size() && lines[want].second.find("---") == std::string::npos) ++want;
      fast.Seek(lines[from].first);
      const bool found = fast.NextContaining("---", line);
      ASSERT_EQ(found, want < lines.size()) << "round " << round << " from line " << from;
      if (!found) {
        EXPECT_TRUE(fast.AtEnd());
        continue;
      }
      EXPECT_EQ(line, lines[want].second) << "round " << round << " from line " << from;
      const std::uint64_t after = want + 1 < lines.size() ? lines[want + 1].first : contents.size();
      EXPECT_EQ(fast.Position(), after) << "round " << round << " from line " << from;
    }
    // The same, also stopping at a line that begins with a second mark.
    for (std::size_t from = 0; from < lines.size(); from += 1 + rng() % 40) {
      std::size_t want = from;
      while (want < lines.size() && lines[want].second.find("x---") == std::string::npos &&
             !lines[want].second.starts_with("--")) {
        ++want;
      }
      fast.Seek(lines[from].first);
      const bool found = fast.NextContaining("x---", line, "--");
      ASSERT_EQ(found, want < lines.size()) << "round " << round << " from line " << from;
      if (!found) continue;
      EXPECT_EQ(line, lines[want].second) << "round " << round << " from line " << from;
      const std::uint64_t after = want + 1 < lines.size() ? lines[want + 1].first : contents.size();
      EXPECT_EQ(fast.Position(), after) << "round " << round << " from line " << from;
    }
  }
}

TEST(LineReader, SeveralMarksStopWhereLineByLineReadingWould) {
  TempDir dir;
  std::mt19937 rng(20261224);
  const char* ends[] = {"\n", "\r\n", "\r"};
  const char* pieces[] = {"+ 12:00:00  Calling x", "---", "* Sent-Z a.pkt", "Sen", "CONNEC", "+", "x-x-"};
  // The last two count only at a line start.
  const MarkSearch marks{"CONNECT", "Sent", "x-", "---", "+"};
  for (int round = 0; round < 30; ++round) {
    std::string contents;
    while (contents.size() < 30000) {
      std::string line;
      const unsigned kind = rng() % 12;
      if (kind < 4) {
        line = pieces[rng() % std::size(pieces)];
      } else if (kind < 6) {
        // A mark about the 255th byte, in a long line's tail, or in a line
        // longer than the buffer.
        const std::size_t before = rng() % 3 == 0 ? 1000 + rng() % 2000 : 245 + rng() % 15;
        line = std::string(before, 'y') + (rng() % 2 ? "CONNECT" : "x-") + std::string(rng() % 5, 'z');
      } else {
        for (std::size_t n = rng() % 90; n > 0; --n) line += "abSentCONx-+ "[rng() % 13];
      }
      contents += line;
      contents += ends[rng() % 3];
    }
    if (round % 2) contents += "+ CONNECT at the end";
    WriteFile("m.txt", contents);

    const std::vector<std::pair<std::uint64_t, std::string>> lines = LinesAndStarts("m.txt");
    std::string_view line;
    auto holds = [](const std::string& text) {
      unsigned found = 0;
      for (std::size_t k = 0; const char* m : {"CONNECT", "Sent", "x-", "---", "+"}) {
        if (text.find(m) != std::string::npos) found |= 1u << k;
        ++k;
      }
      return found;
    };
    const std::size_t buffer = round % 3 == 0 ? 1024 : 4096 + rng() % 5000;
    const MarkSearch anywhere{"CONNECT", "Sent", "x-"};
    LineReader fast("m.txt", buffer);
    for (const bool withStarts : {false, true}) {
      for (std::size_t from = 0; from < lines.size(); from += 1 + rng() % 30) {
        std::size_t want = from;
        while (want < lines.size() && (holds(lines[want].second) & 0b111) == 0 &&
               !(withStarts && (lines[want].second.starts_with("---") || lines[want].second.starts_with("+")))) {
          ++want;
        }
        fast.Seek(lines[from].first);
        const bool found = fast.NextWith(withStarts ? marks : anywhere, line, withStarts ? 0b11000 : 0);
        ASSERT_EQ(found, want < lines.size()) << "round " << round << " from line " << from;
        if (!found) {
          EXPECT_TRUE(fast.AtEnd());
          continue;
        }
        EXPECT_EQ(line, lines[want].second) << "round " << round << " from line " << from;
        const std::uint64_t after = want + 1 < lines.size() ? lines[want + 1].first : contents.size();
        EXPECT_EQ(fast.Position(), after) << "round " << round << " from line " << from;
      }
    }
  }
}

TEST(TextWriter, WritesCrLfAndAppends) {
  TempDir dir;
  {
    TextWriter w = TextWriter::Create("out.txt");
    w.Line("first");
    w.Line("");
    w.Line(std::string("\0\xFF", 2));
    w.Raw("raw");
    w.Close();
  }
  EXPECT_EQ(ReadFile("out.txt"), "first\r\n\r\n\0\xFF\r\nraw"s);
  {
    TextWriter w = TextWriter::Append("out.txt");
    w.Line("more");
    w.Close(true);
  }
  EXPECT_EQ(ReadFile("out.txt"), "first\r\n\r\n\0\xFF\r\nrawmore\r\n"s);
  {
    TextWriter w = TextWriter::Create("out.txt");  // Create empties the file
    std::string big(1000, 'x');
    for (int i = 0; i < 200; ++i) w.Line(big);  // more than one buffer
    w.Close();
  }
  std::string want;
  for (int i = 0; i < 200; ++i) want += std::string(1000, 'x') + "\r\n";
  EXPECT_EQ(ReadFile("out.txt"), want);
}

TEST(TextWriter, FailedWriteIsError101) {
  TempDir dir;
  FaultyFileSystem faulty;
  ScopedFs use(faulty);
  faulty.FailWrite(1, ENOSPC);
  TextWriter w = TextWriter::Create("full.txt");
  w.Line("text");
  try {
    w.Close();
    FAIL() << "a failed write went unnoticed";
  } catch (const FileError& e) {
    EXPECT_EQ(e.code(), kWriteFailed);
  }
}

}  // namespace
}  // namespace talverin
