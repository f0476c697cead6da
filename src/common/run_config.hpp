// The configuration of a run, read once from the configuration file.
#pragma once

#include <string>
#include <string_view>

namespace talverin {

struct RunConfig {
  std::string configFile;  // chosen by the command line
  std::string name;        // NAME: the sysop's name
  std::string bbs;         // BBS: the system's name
  std::string nodeAddr;    // NODEADDR
  std::string msgDir;      // MSGDIR: the message area text
  std::string log;         // LOG: the mailer log
  std::string reportName;  // REPORTNAME
  bool requestReport = false;
  bool filesBbs = false;
  bool detailed = false;
  std::string costFile;  // COSTFILE
  bool hubList = false;
  std::string hubListFile;  // HUBLIST
  bool ldLog = false;
  std::string nodeList;       // NODELIST
  std::string addCostType;    // ADDCOST word 2
  std::string addCostAmount;  // ADDCOST word 3
  std::string mailer;         // MAILER: BINKD or BINKLEY; otherwise the log's lines tell
};

// Reads the file named by config.configFile into config. A file that does
// not exist (exit code 2, naming it) or cannot be read is a file-error ending.
void ReadConfiguration(RunConfig& config);

// Applies one configuration line (cut to 255 characters). False for a line
// that is neither empty, a comment nor a known key: it changes nothing, and
// the reader warns about it.
bool ApplyConfigurationLine(RunConfig& config, std::string_view line);

}  // namespace talverin
