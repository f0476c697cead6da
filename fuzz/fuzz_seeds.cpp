// Writes seed inputs for digest_fuzz into a directory: generated logs of a
// few sizes, each with every way of giving the last-run file.
#include <cstdio>
#include <filesystem>
#include <string>

#include "log_generator.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 10;
  }
  std::filesystem::create_directories(argv[1]);
  int n = 0;
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    std::string log = talverin::bench::GenerateLogText(1000u << (seed % 5), seed);
    for (char mode = 0; mode < 4; ++mode) {
      // The first byte chooses the last-run file; a record (or a stamp
      // text) follows, then the log. See digest_fuzz.cpp.
      std::string input(1, mode);
      input += mode == 2 ? std::string("15 Aug 90  12:00:00") : std::string("\x40\x60\x0F\x14\0\0\0\0\0\0\0\0", 12);
      input += log;
      std::string path = std::string(argv[1]) + "/seed" + std::to_string(n++);
      std::FILE* f = std::fopen(path.c_str(), "wb");
      if (!f) return 1;
      std::fwrite(input.data(), 1, input.size(), f);
      std::fclose(f);
    }
  }
  return 0;
}
