/*
 * Builds the console text of a failed file operation from its code, operation and path, rewrites
 * that path on request, and turns 32-bit overflow into the same kind of error.
 */
#include "common/file_error.hpp"

#include <cstring>
#include <limits>

namespace talverin {

std::string FileError::Describe(int code, const std::string& op, const std::string& path) {
  std::string what;
  if (code == kReadPastEnd) {
    // The three codes of the program's own come first, as `strerror` knows only errno values.
    what = "read past end of file";
  } else if (code == kWriteFailed) {
    what = "disk write failed";
  } else if (code == kOverflow) {
    what = "arithmetic overflow";
  } else {
    what = std::strerror(code);
  }
  return "Error " + std::to_string(code) + " (" + what + ") - " + op + " " + path;
}

FileError FileError::Renaming(const std::string& from, const std::string& to) const {
  std::string path = path_;
  // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
  // again.
  for (std::size_t at = 0; !from.empty() && (at = path.find(from, at)) != std::string::npos; at += to.size())
    path.replace(at, from.size(), to);
  if (path == path_) return *this;
  FileError renamed(code_, operation_, path);
  renamed.hint = hint;
  return renamed;
}

int CheckedAdd32(int a, int b) {
  int r;
  if (__builtin_add_overflow(a, b, &r)) throw FileError(kOverflow, "sum of", "32-bit total");
  return r;
}

}  // namespace talverin
