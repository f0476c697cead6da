// Test support for Fido *.MSG directories: decoding a message file and
// listing what a directory holds.
#pragma once

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "common/fs.hpp"
#include "support/testkit.hpp"

namespace talverin::msgbase::testing {

struct MsgFile {
  std::string from, to, subject, dateText;
  std::uint16_t timesRead, destNode, origNode, cost, origNet, destNet;
  std::uint16_t writtenDate, writtenTime, arrivedDate, arrivedTime;
  std::uint16_t replyTo, attributes, nextReply;
  std::string text;
};

inline MsgFile DecodeMsg(const std::string& bytes) {
  MsgFile m;
  m.from = get_cstr(bytes, 0, 36);
  m.to = get_cstr(bytes, 36, 36);
  m.subject = get_cstr(bytes, 72, 72);
  m.dateText = get_cstr(bytes, 144, 20);
  m.timesRead = get_u16le(bytes, 164);
  m.destNode = get_u16le(bytes, 166);
  m.origNode = get_u16le(bytes, 168);
  m.cost = get_u16le(bytes, 170);
  m.origNet = get_u16le(bytes, 172);
  m.destNet = get_u16le(bytes, 174);
  m.writtenDate = get_u16le(bytes, 176);
  m.writtenTime = get_u16le(bytes, 178);
  m.arrivedDate = get_u16le(bytes, 180);
  m.arrivedTime = get_u16le(bytes, 182);
  m.replyTo = get_u16le(bytes, 184);
  m.attributes = get_u16le(bytes, 186);
  m.nextReply = get_u16le(bytes, 188);
  m.text = bytes.size() > 190 ? bytes.substr(190) : std::string();
  return m;
}

// The names in a directory, sorted.
inline std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A 190-byte header with the given texts and a text after it.
inline std::string MakeMsg(const std::string& from, const std::string& to, const std::string& subject,
                           const std::string& dateText, std::uint16_t attributes,
                           const std::string& text) {
  Bytes b;
  put_cstr(b, from, 36);
  put_cstr(b, to, 36);
  put_cstr(b, subject, 72);
  put_cstr(b, dateText, 20);
  put_u16le(b, 0);    // times read
  put_u16le(b, 12);   // dest node
  put_u16le(b, 3);    // orig node
  put_u16le(b, 0);    // cost
  put_u16le(b, 250);  // orig net
  put_u16le(b, 251);  // dest net
  put_zeros(b, 8);
  put_u16le(b, 0);
  put_u16le(b, attributes);
  put_u16le(b, 0);
  put_raw(b, text);
  return std::string(as_view(b));
}

// A file system on which the files under one directory live on a disk
// that fills up: from the nth write to such a file on, writes store half
// of their bytes (when `shortWrite`) or nothing and fail with ENOSPC.
// Files elsewhere (the run log) are written normally.
class FullDirectoryFs : public FaultyFileSystem {
 public:
  FullDirectoryFs(std::string fragment, int nth, bool shortWrite = false)
      : fragment_(std::move(fragment)), nth_(nth), short_(shortWrite) {}
  int Open(const std::string& path, int flags, int mode) override {
    int fd = FaultyFileSystem::Open(path, flags, mode);
    if (fd >= 0 && path.find(fragment_) != std::string::npos) full_.push_back(fd);
    if (fd >= 0 && path.find(fragment_) == std::string::npos) Forget(fd);
    return fd;
  }
  int OpenUnnamed(const std::string& dir, int mode) override {
    int fd = FaultyFileSystem::OpenUnnamed(dir, mode);
    if (fd >= 0 && dir.find(fragment_) != std::string::npos) full_.push_back(fd);
    return fd;
  }
  int Close(int fd) override {
    Forget(fd);
    return FaultyFileSystem::Close(fd);
  }
  ssize_t Write(int fd, const void* buf, std::size_t n) override {
    if (!Fails(fd, n)) return PosixFs().Write(fd, buf, n);
    return short_ && n > 1 ? PosixFs().Write(fd, buf, n / 2) : -ENOSPC;
  }
  ssize_t WriteAt(int fd, const void* buf, std::size_t n, std::int64_t offset) override {
    if (!Fails(fd, n)) return PosixFs().WriteAt(fd, buf, n, offset);
    return short_ && n > 1 ? PosixFs().WriteAt(fd, buf, n / 2, offset) : -ENOSPC;
  }
  int failedWrites = 0;

 private:
  bool Fails(int fd, std::size_t) {
    if (std::find(full_.begin(), full_.end(), fd) == full_.end()) return false;
    if (++seen_ < nth_) return false;
    ++failedWrites;
    return true;
  }
  void Forget(int fd) { full_.erase(std::remove(full_.begin(), full_.end(), fd), full_.end()); }
  std::string fragment_;
  int nth_;
  bool short_;
  int seen_ = 0;
  std::vector<int> full_;
};

}  // namespace talverin::msgbase::testing
