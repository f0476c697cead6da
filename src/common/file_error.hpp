// The two ways a run ends early.
//
// FileError: a file operation failed. It carries the exit code (the errno, or
// 100 for a read past the end, 101 for a failed or short write, 215 for a
// checked 32-bit overflow), the operation and the file. It is thrown at the
// failing call and caught once in main, which prints it, closes the run log
// and exits with the code. No clean-up runs.
//
// ProgramExit: a planned ending with an exit code (a usage error, a posting
// failure, a completed maintenance command, another run at work). Whoever
// throws it has already shown and logged what the sysop needs to know, or
// hands main the one line to show.
#pragma once

#include <stdexcept>
#include <string>

namespace talverin {

inline constexpr int kReadPastEnd = 100;
inline constexpr int kWriteFailed = 101;
inline constexpr int kOverflow = 215;

class FileError : public std::runtime_error {
 public:
  FileError(int code, std::string operation, std::string path)
      : std::runtime_error(Describe(code, operation, path)),
        code_(code),
        operation_(std::move(operation)),
        path_(std::move(path)) {}
  // The same ending with the console message given whole, for a failure the
  // sysop knows better by its own words than by the system's error text.
  FileError(int code, std::string operation, std::string path, const std::string& message)
      : std::runtime_error(message), code_(code), operation_(std::move(operation)), path_(std::move(path)) {}

  int code() const { return code_; }
  const std::string& operation() const { return operation_; }
  const std::string& path() const { return path_; }

  // The same failure told of the file under another name: `from` in the
  // path becomes `to` (a temporary's failure named as that of the file it
  // stands in for); the error itself when the path holds no `from`.
  FileError Renaming(const std::string& from, const std::string& to) const;

  // An extra line for the console, for errors where the sysop needs a hint.
  std::string hint;

 private:
  static std::string Describe(int code, const std::string& op, const std::string& path);
  int code_;
  std::string operation_;
  std::string path_;
};

class ProgramExit {
 public:
  explicit ProgramExit(int code) : code_(code) {}
  // An ending that nobody has shown yet: main puts `message` on the error
  // stream.
  ProgramExit(int code, std::string message) : code_(code), message_(std::move(message)) {}
  int code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  int code_;
  std::string message_;
};

// Signed 32-bit addition that ends the run with code 215 on overflow.
int CheckedAdd32(int a, int b);

}  // namespace talverin
