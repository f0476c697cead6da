#include "msgbase/area_id.hpp"

#include <unistd.h>

#include <vector>

#include "msgbase/number_text.hpp"

namespace talverin::msgbase {

namespace {

std::string_view Cut(std::string_view s, std::size_t from, std::size_t count) {
  if (from >= s.size()) return {};
  return s.substr(from, count);
}

std::uint16_t BoardNumber(std::string_view digits) {
  std::uint16_t v;
  ReadWord(digits, v);
  return v;
}

std::string CurrentDirectory() {
  std::vector<char> buf(4096);
  if (::getcwd(buf.data(), buf.size()) == nullptr) return {};
  return buf.data();
}

// "/a/./b//c/../d" -> "/a/b/d"; the path is absolute.
std::string Normalise(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = slash + 1;
  }
  std::string out;
  for (auto p : parts) {
    out += '/';
    out += p;
  }
  if (out.empty() || path.ends_with('/')) out += '/';
  return out;
}

}  // namespace

AreaFormat FormatOfAreaId(std::string_view areaId) {
  if (areaId.empty()) return AreaFormat::kNone;
  switch (areaId[0]) {
    case 'E': case 'e': return AreaFormat::kEzycom;
    case 'F': case 'f': return AreaFormat::kFido;
    case 'H': case 'h': return AreaFormat::kHudson;
    case 'J': case 'j': return AreaFormat::kJam;
    case 'S': case 's': return AreaFormat::kSquish;
    default: return AreaFormat::kNone;
  }
}

// The whole text after the letter: the formats' old length limits were the
// sizes of DOS buffers, and a netmail path on Linux is often longer. A cut
// path would name another directory (often the parent) without a word.
std::string PathOfAreaId(std::string_view areaId) { return std::string(Cut(areaId, 1, std::string_view::npos)); }

std::string WithSlash(std::string directory) {
  if (!directory.empty() && directory.back() != '/') directory += '/';
  return directory;
}

std::string FidoDirectory(std::string_view path) { return WithSlash(std::string(path)); }

BoardArea EzycomBoardArea(std::string_view path) {
  BoardArea a;
  a.board = BoardNumber(Cut(path, 0, 4));
  a.directory = WithSlash(std::string(Cut(path, 4, std::string_view::npos)));
  return a;
}

BoardArea HudsonBoardArea(std::string_view path) {
  BoardArea a;
  a.board = BoardNumber(Cut(path, 0, 3));
  a.directory = WithSlash(std::string(Cut(path, 3, std::string_view::npos)));
  return a;
}

std::string JamBasePath(std::string_view path) { return std::string(path); }

std::string SquishBasePath(std::string_view path) {
  std::string full;
  if (path.starts_with('/')) {
    full = Normalise(path);
  } else {
    full = Normalise(CurrentDirectory() + "/" + std::string(path));
  }
  std::size_t lastSlash = full.rfind('/');
  std::size_t nameStart = lastSlash == std::string::npos ? 0 : lastSlash + 1;
  // A name that starts with a point is a hidden name, not an extension.
  std::size_t dot = full.find('.', nameStart + 1);
  if (dot != std::string::npos) full.resize(dot);
  return full;
}

}  // namespace talverin::msgbase
