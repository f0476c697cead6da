#include "run/options.hpp"

#ifndef TALVERIN_VERSION
#define TALVERIN_VERSION "unknown"
#endif

namespace talverin::run {

ProgramOptions ParseOptions(const std::vector<std::string>& arguments) {
  ProgramOptions options;
  std::size_t i = 0;
  for (; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a.empty() || a[0] != '-') break;
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "-h" || a == "--help") {
      options.help = true;
    } else if (a == "-V" || a == "--version") {
      options.version = true;
    } else if (a == "-v" || a == "--verbose") {
      options.verbose = true;
    } else if (options.unknown.empty()) {
      options.unknown = a;
    }
  }
  options.rest.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
  return options;
}

std::string VersionText() { return std::string("talverin ") + TALVERIN_VERSION; }

std::string UsageText() {
  return "Usage: talverin [OPTION]... [CONFIGURATION-FILE] [COMMAND]\n"
         "\n"
         "Summarises a FidoNet mailer's log since the previous run, writes the summary,\n"
         "detailed and file-request reports and the cost-share data, and posts the\n"
         "reports as netmail into the message base.\n"
         "\n"
         "CONFIGURATION-FILE is the configuration to read (default TALVERIN.CFG in the\n"
         "current directory); a first word that is not a command word names it.\n"
         "  talverin /etc/fido/talverin.cfg\n"
         "\n"
         "Commands (without one: the normal run over the log since the last run):\n"
         "  ADD type node sysop hub  add a cost-share account; type is NODE or HUB\n"
         "                             talverin ADD NODE 1:100/5 Joe_Sysop 1:100/0\n"
         "  DELETE node              delete every cost-share record of a node\n"
         "                             talverin DELETE 1:100/5\n"
         "  RESET                    rebuild the cost-share data files from the hub and\n"
         "                           node lists and start a new accumulation period\n"
         "                             talverin RESET\n"
         "  REPORT ALL               post every node's statement and the cost-share summary\n"
         "                             talverin REPORT ALL\n"
         "  REPORT node              post one node's statement\n"
         "                             talverin REPORT 1:100/5\n"
         "\n"
         "Options (before the configuration file and the command):\n"
         "  -h, --help     show this help and exit\n"
         "  -V, --version  show the version and exit\n"
         "  -v, --verbose  print the progress lines when standard output is not a\n"
         "                 terminal (without it a successful run there prints nothing)\n"
         "\n"
         "Errors and warnings go to standard error, one line each, starting \"talverin: \".\n"
         "Exit status: 0 done (also when the mailer log is not found), 2 a missing\n"
         "file, 3 the message area cannot be opened, 4 a message cannot be written,\n"
         "10 a wrong command line, 11 another run is working in this directory,\n"
         "100 a truncated file, 101 a failed write (disk full), 215 a sum overflowed;\n"
         "any other code is the system's error number.\n"
         "\n"
         "More: man talverin (configuration keys, file formats, files), and README.md.\n";
}

}  // namespace talverin::run
