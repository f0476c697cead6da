// The configured area text (MSGDIR): a format letter, then the path text
// that the format's SetPath receives. No format cuts the path: a path the
// file system refuses fails when the area is opened or written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace talverin::msgbase {

enum class AreaFormat { kNone, kEzycom, kFido, kHudson, kJam, kSquish };

// The format named by the first character, taken without regard to case.
AreaFormat FormatOfAreaId(std::string_view areaId);

// The area text after its letter: what SetPath is given.
std::string PathOfAreaId(std::string_view areaId);

// A directory with "/" added, unless it is empty or ends with one already.
std::string WithSlash(std::string directory);

// Fido: the directory of the *.MSG files.
std::string FidoDirectory(std::string_view path);

struct BoardArea {
  std::uint16_t board = 0;  // 0 when the number is not a number
  std::string directory;
};
// Ezycom: a 4-digit board number, then the message-base directory.
BoardArea EzycomBoardArea(std::string_view path);
// Hudson: a 3-digit board number, then the directory.
BoardArea HudsonBoardArea(std::string_view path);

// JAM: the base path without extension.
std::string JamBasePath(std::string_view path);

// Squish: the base path made a full path (relative to the current
// directory), an extension of its last component cut off. A point in a directory name is not an extension.
std::string SquishBasePath(std::string_view path);

}  // namespace talverin::msgbase
