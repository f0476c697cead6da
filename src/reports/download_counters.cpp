#include "reports/download_counters.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/commit.hpp"
#include "common/console.hpp"
#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "common/line_reader.hpp"
#include "common/replacement.hpp"
#include "common/run_log.hpp"
#include "common/text.hpp"
#include "digest/work_files.hpp"

namespace talverin::reports {

namespace {

constexpr const char* kFileListName = "files.bbs";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsWriteProtection(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// A list that the sysop has write-protected, or that lies on a medium that
// cannot be written (a CD-ROM area), keeps its counters. Stopping the run
// instead would leave the last-run record behind, and every later run would
// stop at the same place. It is said after the run's posts, where the lists
// are put in place.
void PassOverProtected(const std::string& list) {
  AfterPosts([list] {
    WriteCentred(10, kWhite, kBlack, "Cannot update " + list);
    WriteRunLogLine("  ERROR - Cannot update download counters in " + list);
    Warn("cannot update download counters in " + list + ": the list is write-protected");
  });
}

bool MayWrite(const std::string& list) {
  const int fd = Fs().Open(list, O_WRONLY);
  if (fd < 0) return !IsWriteProtection(-fd);
  Fs().Close(fd);
  return true;
}

// The names sent from the files of one list, each with the number of times
// it was sent, in the order of the request list.
struct ListRequests {
  std::string list;
  std::vector<std::pair<std::string, int>> names;
};

// The request list grouped by files.bbs, so that each list is read and
// replaced once however many of its files were sent.
std::vector<ListRequests> GroupByList(const std::string& requestList) {
  std::vector<ListRequests> groups;
  std::map<std::string, std::size_t> groupOfList;
  std::map<std::pair<std::size_t, std::string>, std::size_t> nameOfGroup;
  LineReader reader(requestList);
  std::string_view line;
  while (reader.Next(line)) {
    // Paths may come from DOS ("\") or from this system ("/").
    const std::size_t cut = line.find_last_of("\\/");
    const std::string dir(cut == std::string_view::npos ? std::string_view() : line.substr(0, cut + 1));
    const std::string name = TrimRight(cut == std::string_view::npos ? line : line.substr(cut + 1));
    if (name.empty()) continue;
    const std::string list = ResolveCase(dir + kFileListName);
    const auto [group, newList] = groupOfList.try_emplace(list, groups.size());
    if (newList) groups.push_back({list, {}});
    ListRequests& requests = groups[group->second];
    const auto [known, newName] = nameOfGroup.try_emplace({group->second, name}, requests.names.size());
    if (newName) requests.names.push_back({name, 0});
    ++requests.names[known->second].second;
  }
  reader.Close();
  return groups;
}

// One line of a list: its text from `start` to `end`, then its own line end
// (of whatever kind, or none at the end of the file) up to `next`.
struct ListLine {
  std::size_t start, end, next;
};

std::vector<ListLine> SplitLines(const std::string& contents) {
  std::vector<ListLine> lines;
  std::size_t start = 0;
  while (start < contents.size()) {
    std::size_t end = contents.find_first_of("\r\n", start);
    std::size_t next = 0;
    if (end == std::string::npos) {
      end = next = contents.size();
    } else {
      next = end + 1;
      if (contents[end] == '\r' && next < contents.size() && contents[next] == '\n') ++next;
    }
    lines.push_back({start, end, next});
    start = next;
  }
  return lines;
}

// The list with the counter of every line that names a file raised once for
// every time that file was sent. Lines are taken whole, with their own line
// ends, so that nothing but the counters changes: the list belongs to the
// BBS program, which may hold longer lines than this program reads elsewhere.
std::string RaisedList(const std::string& contents, const ListRequests& requests, bool& changed) {
  const std::vector<ListLine> lines = SplitLines(contents);
  std::vector<int> raises(lines.size(), 0);
  for (const auto& [name, times] : requests.names) {
    std::size_t lastLine = lines.size();
    for (std::size_t at = contents.find(name); at != std::string::npos; at = contents.find(name, at + 1)) {
      // A name holds no line end, so a match lies within one line.
      const auto after = std::upper_bound(lines.begin(), lines.end(), at,
                                          [](std::size_t pos, const ListLine& l) { return pos < l.start; });
      const std::size_t index = static_cast<std::size_t>(after - lines.begin()) - 1;
      if (index == lastLine) continue;
      lastLine = index;
      raises[index] += times;
    }
  }
  std::string out;
  out.reserve(contents.size() + 64);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ListLine& l = lines[i];
    if (raises[i] == 0) {
      out.append(contents, l.start, l.next - l.start);
      continue;
    }
    std::string line = contents.substr(l.start, l.end - l.start);
    for (int n = 0; n < raises[i] && RaiseDownloadCounter(line); ++n) changed = true;
    out += line;
    out.append(contents, l.end, l.next - l.end);
  }
  return out;
}

void RaiseCounters(const ListRequests& requests) {
  const std::string& list = requests.list;
  FileStat st;
  if (Fs().Stat(list, st) != 0 || st.isDir) return;

  bool changed = false;
  const std::string raised = RaisedList(ReadWholeFile(list), requests, changed);
  if (!changed) return;
  if (!MayWrite(list)) {
    PassOverProtected(list);
    return;
  }
  try {
    ReplaceFileAtomically(list, raised);
  } catch (const FileError& e) {
    // A directory that may not be written: the list stays as it was.
    if (!IsWriteProtection(e.code())) throw;
    PassOverProtected(list);
  }
}

}  // namespace

bool RaiseDownloadCounter(std::string& line) {
  const std::size_t bracket = line.find('[');
  if (bracket == std::string::npos) return false;
  const std::size_t at = bracket + 1;
  std::size_t end = std::min(at + 2, line.size());
  // A counter that has outgrown its two places goes on counting.
  if (end == at + 2 && IsDigit(line[at]) && IsDigit(line[at + 1])) {
    while (end < line.size() && IsDigit(line[end])) ++end;
  }
  const std::int64_t raised = std::int64_t{TextToInt32(std::string_view(line).substr(at, end - at))} + 1;
  const std::string text = raised <= 9 ? "0" + std::to_string(raised) : std::to_string(raised);
  line.replace(at, end - at, text);
  return true;
}

void UpdateDownloadCounters() {
  const std::string requestList = ResolveCase(digest::kRequestList);
  if (!digest::FileExists(requestList)) return;
  for (const ListRequests& requests : GroupByList(requestList)) RaiseCounters(requests);
  digest::RemoveFile(requestList);
}

}  // namespace talverin::reports
