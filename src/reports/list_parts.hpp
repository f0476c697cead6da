// Reading a long file in parts at once: the totals and the file lists of a
// first run read lists of tens or hundreds of megabytes, the request pass
// the whole log copy, and the steps after them wait for them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fs.hpp"
#include "common/line_reader.hpp"
#include "common/ordered_work.hpp"

namespace talverin::reports {

// A long file is read in parts of a megabyte; a file of fewer parts whole.
inline constexpr std::uint64_t kPartBytes = 1 << 20;
inline constexpr std::size_t kFewestParts = 4;
// The buffer of a part's reader: lines are short, and the parts of a few
// files may be read at once.
inline constexpr std::size_t kPartReadBuffer = 256 << 10;

// The threads that read a file in parts: the two directions' lists are
// read at once, beside the other chains of the run.
unsigned PartReaders();
// Whether long files are read in parts: by default beside the real file
// system on a machine with processors to spare; a value decides it for the
// tests.
bool InParts();
void SetInPartsForTesting(std::optional<bool> inParts);

// Text lines kept in memory, each ending in CR LF as a TextWriter writes
// them: what a part writes, written where the part is taken.
struct TextBlock {
  std::string text;
  void Line(std::string_view line) { text.append(line).append("\r\n"); }
};

// Beside the real file system a long file is read in parts from `base` (a
// line start) on, each on a thread of its own; the calling thread takes
// the parts' results in the file's order, the readers never more than a
// few parts ahead of it, so that memory stays small. The kth part begins
// at cut(near, the first line start at or after base + k megabytes):
// where a pass may begin as at the file's start, found with `near`, a
// reader with a small buffer (the thread that reads the part and the one
// that reads the part before it both find it). `read(reader, result)`
// reads one part to its end into `result` (a `Result` that held an earlier
// part, emptied by `read`: its room is used again), `take(result)` takes
// it; a failure is thrown where its part is taken. False, with nothing
// read, where the file is to be read whole by the caller: beside a test's
// file system, which counts the calls in one order only, and for a short
// file.
template <typename Result, typename Cut, typename Read, typename Take>
bool ReadInParts(const std::string& path, std::uint64_t base, Cut cut, Read read, Take take) {
  if (!InParts()) return false;
  File probe = File::OpenRead(path);
  const auto size = static_cast<std::uint64_t>(probe.Size());
  if (size < base + kFewestParts * kPartBytes) return false;
  const std::size_t parts = static_cast<std::size_t>((size - base + kPartBytes - 1) / kPartBytes);
  auto partStart = [&](std::size_t k, LineReader& near) {
    if (k == 0) return base;
    if (k == parts) return size;
    return cut(near, LineStartFrom(probe, base + k * kPartBytes, size));
  };
  const unsigned threads = PartReaders();
  struct Readers {
    std::unique_ptr<LineReader> part;
    std::unique_ptr<LineReader> near;
  };
  std::vector<Readers> readers(threads);  // one pair a thread, kept from part to part
  std::vector<Result> held(threads + 2);
  OrderedWork work(parts, threads, held.size(), [&](std::size_t k, std::size_t slot, unsigned worker) {
    Readers& r = readers[worker];
    if (!r.part) {
      r.part = std::make_unique<LineReader>(path, kPartReadBuffer);
      r.near = std::make_unique<LineReader>(path, 4096);
    }
    const std::uint64_t from = partStart(k, *r.near);
    const std::uint64_t to = partStart(k + 1, *r.near);
    r.part->Seek(from);
    r.part->StopAt(to);
    read(*r.part, held[slot]);
  });
  if (!work.Running()) return false;
  work.TakeInOrder([&](std::size_t, std::size_t slot) { take(held[slot]); });
  return true;
}

// The same for a list, whose every line start is a place where its reading
// may begin.
template <typename Result, typename Read, typename Take>
bool ReadInParts(const std::string& path, Read read, Take take) {
  return ReadInParts<Result>(path, 0, [](LineReader&, std::uint64_t start) { return start; }, read, take);
}

}  // namespace talverin::reports
