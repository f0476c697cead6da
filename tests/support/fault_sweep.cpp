/*
 * Judges how an operation copes with failing file calls by comparing snapshots of the directory
 * tree, held as maps from relative path to contents. One run without faults supplies the old and
 * the new state. Then, for each fault kind, the armed call moves on by one per run until a run
 * ends without reaching it. Each run's code and snapshot are checked against the two states and
 * counted in that kind's row. The setup has to write the same bytes each time, since the old state
 * is recorded just once.
 */
#include "support/fault_sweep.hpp"

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "support/testkit.hpp"

namespace talverin::testkit {

namespace {

namespace fsys = std::filesystem;

// Every file and directory under the current directory.
using Snapshot = std::map<std::string, std::string>;
// Bounds the sweep, so an operation that hits the fault at ever higher call numbers still ends.
constexpr int kMostPoints = 20000;

Snapshot Take(const FaultSweep& sweep) {
  Snapshot s;
  std::error_code ec;
  for (auto it = fsys::recursive_directory_iterator(".", ec); it != fsys::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = fsys::relative(it->path(), ".", ec).generic_string();
    // Skipping a directory does not stop the walk from entering it: the paths below it are offered
    // to `ignore` one by one.
    if (sweep.ignore && sweep.ignore(rel)) continue;
    s[rel] = it->is_directory(ec) ? std::string("<directory>") : ReadFile(it->path().string());
  }
  return s;
}

// A missing path gives nullopt, which keeps it distinct from an empty file.
std::optional<std::string> Entry(const Snapshot& s, const std::string& path) {
  auto it = s.find(path);
  if (it == s.end()) return std::nullopt;
  return it->second;
}

// What differs between `now` and the allowed states; empty when right.
std::string Check(const Snapshot& before, const Snapshot& after, const Snapshot& now, int code,
                  bool allOld) {
  std::set<std::string> paths;
  for (const auto* s : {&before, &after, &now}) {
    for (const auto& [path, bytes] : *s) paths.insert(path);
  }
  std::string wrong;
  for (const std::string& path : paths) {
    auto was = Entry(before, path), want = Entry(after, path), is = Entry(now, path);
    // The choice is made per file. If A and B both go from 1 to 2 and a failed run leaves A=2,
    // B=1, that passes, but with allOld A is reported. A leftover file that is in neither state
    // fails in both cases.
    bool ok = code != 0 ? (is == was || (!allOld && is == want)) : is == want;
    if (!ok) wrong += (wrong.empty() ? "" : ", ") + path + (is ? "" : " (missing)");
  }
  return wrong;
}

CallFault FaultOf(FaultKind kind, int nth, std::uint16_t calls) {
  switch (kind) {
    case FaultKind::kNoSpace:
      return {.nth = nth, .err = ENOSPC, .calls = calls};
    case FaultKind::kIoError:
      return {.nth = nth, .err = EIO, .calls = calls};
    case FaultKind::kShortWrite:
      // Here nth counts writes alone, whatever `calls` selects for the other kinds.
      return {.nth = nth, .err = ENOSPC, .calls = kCallWrite, .shortWrite = true};
  }
  return {};
}

}  // namespace

const char* FaultName(FaultKind kind) {
  switch (kind) {
    case FaultKind::kNoSpace:
      return "ENOSPC";
    case FaultKind::kIoError:
      return "EIO";
    case FaultKind::kShortWrite:
      return "short write";
  }
  return "?";
}

std::vector<SweepRow> RunFaultSweep(const FaultSweep& sweep) {
  Snapshot before, after;
  std::vector<SweepRow> rows;
  // Nothing needs to reach the disk: syncs only count.
  FaultyFileSystem quick;
  quick.skipSync = true;
  auto setUp = [&] {
    ScopedFs useFs(quick);
    sweep.setUp();
  };
  {
    TempDir dir;
    setUp();
    before = Take(sweep);
    int code;
    {
      ScopedFs useFs(quick);
      code = sweep.run();
    }
    after = Take(sweep);
    if (code != 0) {
      // Without a valid new state there is nothing to compare with, so the sweep stops with this
      // single row, whose kind is just the default.
      SweepRow row;
      row.problems.push_back("the run without faults ended with " + std::to_string(code));
      return {row};
    }
  }
  for (FaultKind kind : sweep.kinds) {
    SweepRow row;
    row.kind = kind;
    for (int nth = 1; nth <= kMostPoints; ++nth) {
      TempDir dir;
      setUp();
      FaultyFileSystem faulty;
      faulty.skipSync = true;
      faulty.FailCall(FaultOf(kind, nth, sweep.calls));
      int code;
      {
        // The scope ends before the snapshot is taken, so the faulty file system is in place for
        // the operation alone.
        ScopedFs useFs(faulty);
        code = sweep.run();
      }
      Snapshot now = Take(sweep);
      std::string where = std::string(FaultName(kind)) + " at call " + std::to_string(nth) + ": ";
      // The armed call lies past the operation's last one. With 12 matching calls in each run,
      // runs 1 to 12 count as points and run 13 ends the kind here, after being held to the clean
      // result.
      if (!faulty.faultHit()) {
        if (code != 0) row.problems.push_back(where + "ended with " + std::to_string(code) + " untouched");
        if (std::string wrong = Check(before, after, now, 0, false); !wrong.empty()) {
          row.problems.push_back(where + "files differ from a clean run: " + wrong);
        }
        break;
      }
      ++row.points;
      if (code != 0) {
        ++row.failed;
        row.codes.insert(code);
        if (sweep.expectedCode ? !sweep.expectedCode(kind, code) : false) {
          row.problems.push_back(where + "unexpected code " + std::to_string(code));
        }
      } else {
        ++row.survived;
      }
      if (std::string wrong = Check(before, after, now, code, sweep.failureLeavesAllOld);
          !wrong.empty()) {
        row.problems.push_back(where + (code != 0 ? "failed with " + std::to_string(code) : std::string("completed")) +
                               " but left " + wrong);
      }
    }
    rows.push_back(row);
  }
  return rows;
}

::testing::AssertionResult SweepClean(const std::vector<SweepRow>& rows) {
  std::ostringstream out;
  int shown = 0;
  for (const SweepRow& row : rows) {
    for (const std::string& p : row.problems) {
      // Counts on past the eighth problem, so 11 problems print eight lines under a total of 11.
      if (shown++ < 8) out << "\n  " << p;
    }
  }
  if (shown == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << shown << " problem(s):" << out.str();
}

std::string SweepTable(const std::string& operation, const std::vector<SweepRow>& rows) {
  std::ostringstream out;
  for (const SweepRow& row : rows) {
    out << "| " << operation << " | " << FaultName(row.kind) << " | " << row.points << " | "
        << row.failed << " | " << row.survived << " | ";
    const char* sep = "";
    for (int code : row.codes) {
      out << sep << code;
      sep = " ";
    }
    out << " | " << row.problems.size() << " |\n";
  }
  return out.str();
}

}  // namespace talverin::testkit
