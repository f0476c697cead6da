// Reads back the messages that a Fido *.MSG directory holds, for checking
// what was posted.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "support/testkit.hpp"

namespace talverin::costshare::test {

struct PostedMessage {
  int number = 0;
  std::string from, to, subject;
  int destNet = 0, destNode = 0;
  std::string text;  // carriage returns as stored
};

inline std::vector<PostedMessage> ReadPostedMessages(const std::string& dir) {
  std::vector<PostedMessage> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.size() < 5 || name.substr(name.size() - 4) != ".msg") continue;
    std::string bytes = testkit::ReadFile(e.path().string());
    PostedMessage m;
    m.number = std::atoi(name.c_str());
    m.from = get_cstr(bytes, 0, 36);
    m.to = get_cstr(bytes, 36, 36);
    m.subject = get_cstr(bytes, 72, 72);
    m.destNode = get_u16le(bytes, 166);
    m.destNet = get_u16le(bytes, 174);
    m.text = bytes.size() > 190 ? bytes.substr(190) : "";
    out.push_back(m);
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
  return out;
}

// The body lines before the closing blank, tear and origin lines, without
// the control lines (those starting with byte 1).
inline std::vector<std::string> BodyLines(const PostedMessage& m) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : m.text) {
    if (c != '\r') {
      cur += c;
      continue;
    }
    if (cur.empty() || cur[0] != '\x01') lines.push_back(cur);
    cur.clear();
  }
  // " ", the tear line, the origin line and the empty line behind it.
  while (!lines.empty() && lines.back().rfind("--- ", 0) != 0) lines.pop_back();
  if (!lines.empty()) lines.pop_back();
  if (!lines.empty() && lines.back() == " ") lines.pop_back();
  return lines;
}

}  // namespace talverin::costshare::test
