// Reading a long file in parts at once: the totals and the file lists of a
// first run read lists of tens or hundreds of megabytes, the request pass
// the whole log copy, and the steps after them wait for them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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

// Beside the real file system a long list is read in parts, each from a
// line start to the next part's, on threads of their own; the calling
// thread takes the parts' results in the list's order, the readers never
// more than a few parts ahead of it, so that memory stays small.
// `read(reader, result)` reads one part to its end into `result` (a
// `Result` that held an earlier part, emptied by `read`: its room is used
// again), `take(result)` takes it; a failure is thrown where its part is
// taken. False, with nothing read, where the list is to be read whole by
// the caller: beside a test's file system, which counts the calls in one
// order only, and for a short list.
template <typename Result, typename Read, typename Take>
bool ReadInParts(const std::string& path, Read read, Take take) {
  if (!InParts()) return false;
  File file = File::OpenRead(path);
  const auto size = static_cast<std::uint64_t>(file.Size());
  const std::size_t parts = static_cast<std::size_t>((size + kPartBytes - 1) / kPartBytes);
  if (parts < kFewestParts) {
    file.Close();
    return false;
  }
  std::vector<std::uint64_t> starts(parts + 1, size);
  starts[0] = 0;
  for (std::size_t i = 1; i < parts; ++i) starts[i] = LineStartFrom(file, i * kPartBytes, size);
  file.Close();

  const unsigned threads = PartReaders();
  std::vector<std::unique_ptr<LineReader>> readers(threads);  // one a thread, kept from part to part
  std::vector<Result> held(threads + 2);
  OrderedWork work(parts, threads, held.size(), [&](std::size_t part, std::size_t slot, unsigned worker) {
    std::unique_ptr<LineReader>& reader = readers[worker];
    if (!reader) reader = std::make_unique<LineReader>(path, kPartReadBuffer);
    reader->Seek(starts[part]);
    reader->StopAt(starts[part + 1]);
    read(*reader, held[slot]);
  });
  if (!work.Running()) return false;
  work.TakeInOrder([&](std::size_t, std::size_t slot) { take(held[slot]); });
  return true;
}

}  // namespace talverin::reports
