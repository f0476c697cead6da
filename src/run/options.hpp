// The options that come before the configuration file and the command words:
// --help, --version and --verbose. They are whole arguments starting with
// "-"; the first argument that does not (or "--") ends them.
#pragma once

#include <string>
#include <vector>

namespace talverin::run {

struct ProgramOptions {
  bool help = false;
  bool version = false;
  bool verbose = false;
  // The first option not known, as typed; empty when all were known.
  std::string unknown;
  // The arguments after the options: configuration file and command words.
  std::vector<std::string> rest;
};

ProgramOptions ParseOptions(const std::vector<std::string>& arguments);

// "talverin <version>".
std::string VersionText();
// The usage: the configuration file, the commands with an example each, the
// options and where to read more; lines end in LF.
std::string UsageText();

}  // namespace talverin::run
