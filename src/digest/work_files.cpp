#include "digest/work_files.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "common/fs.hpp"
#include "common/line_reader.hpp"

namespace talverin::digest {

namespace {

constexpr std::size_t kCopyBlock = 8192;

char Folded(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// "*" matches any run of characters, "?" any one; letters match in either
// case, as a directory search on the mailer's home system does.
bool WildMatch(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
      continue;
    }
    if (p < pattern.size() && (pattern[p] == '?' || Folded(pattern[p]) == Folded(name[n]))) {
      ++p;
      ++n;
      continue;
    }
    if (star == std::string_view::npos) return false;
    p = star + 1;
    n = ++resume;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Sysops write "*.*" for "every file": a pattern ending in ".*" also takes
// names that have no extension at all.
bool NameMatches(std::string_view pattern, std::string_view name) {
  if (WildMatch(pattern, name)) return true;
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos) {
    return WildMatch(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

bool HasWildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

}  // namespace

bool FileExists(const std::string& name) {
  if (name.empty()) return false;
  std::string base = BaseName(name);
  if (!HasWildcard(base)) {
    FileStat st;
    return Fs().Stat(ResolveCase(name), st) == 0;
  }
  std::vector<std::string> entries;
  if (Fs().ListDir(DirName(name), entries) != 0) return false;
  return std::any_of(entries.begin(), entries.end(),
                     [&](const std::string& entry) { return NameMatches(base, entry); });
}

int CopyWholeFile(const std::string& source, const std::string& destination) {
  if (!FileExists(source)) return 1;
  // The copy is opened read-only: the mailer may still be writing its log.
  // It is opened before the destination is emptied, so a source that cannot
  // be read leaves the destination as it was.
  File in = File::OpenRead(ResolveCase(source));
  File out = File::Create(ResolveCase(destination));
  std::vector<char> block(kCopyBlock);
  for (;;) {
    std::size_t got = in.ReadSome(block.data(), block.size());
    if (got == 0) break;
    // A write that stores fewer bytes than were read (a full disk) ends the
    // run: a silently truncated copy would be summarised as complete.
    out.WriteAll(block.data(), got);
  }
  in.Close();
  out.Close();
  return 0;
}

int RemoveFile(const std::string& name) {
  if (!FileExists(name)) return 1;
  RemoveOrThrow(ResolveCase(name));
  return 0;
}

void SortTextFile(const std::string& source, const std::string& destination) {
  if (!FileExists(source)) return;
  std::vector<std::string> lines;
  {
    LineReader reader(ResolveCase(source));
    std::string_view line;
    while (reader.Next(line)) {
      if (!line.empty()) lines.emplace_back(line);
    }
    reader.Close();
  }
  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned values: "/" before "0", "Z" before "a", 0x80 and up last. Equal
  // lines keep their order, and a prefix sorts before the longer line.
  std::stable_sort(lines.begin(), lines.end());
  TextWriter out = TextWriter::Create(ResolveCase(destination));
  for (const std::string& line : lines) out.Line(line);
  out.Close();
}

}  // namespace talverin::digest
