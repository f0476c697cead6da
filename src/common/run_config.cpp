#include "common/run_config.hpp"

#include <algorithm>
#include <cerrno>

#include "common/console.hpp"
#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "common/line_reader.hpp"
#include "common/text.hpp"

namespace talverin {

namespace {

// How the value of a key is taken from its line.
enum class Value {
  TrimmedFrom,      // text from a column, blanks removed from both ends
  LeftTrimmedFrom,  // text from a column, leading blanks removed only
  Word2,            // word 2 of the line
  Flag,             // word 2 of the line starting with Y or T
  HubList,          // text from a column, trimmed; switches accumulation on
  Words2And3,       // ADDCOST: method and amount
};

struct Key {
  std::string_view key;
  Value value;
  int column = 0;  // first column of the value, for the column kinds
  std::string RunConfig::*text = nullptr;
  bool RunConfig::*flag = nullptr;
};

// The keys in the order they are tested: the first one that matches a line
// decides its meaning. The value columns leave exactly one character after
// the key, whatever that character is ("NAME=x" and "NAME x" read alike).
const Key kKeys[] = {
    {"NAME", Value::TrimmedFrom, 6, &RunConfig::name},
    {"BBS", Value::TrimmedFrom, 5, &RunConfig::bbs},
    {"NODEADDR", Value::Word2, 0, &RunConfig::nodeAddr},
    {"MSGDIR", Value::TrimmedFrom, 8, &RunConfig::msgDir},
    // Trailing blanks are kept in the two file names below; the run copes
    // with them when it opens the mailer log.
    {"LOG", Value::LeftTrimmedFrom, 5, &RunConfig::log},
    {"REPORTNAME", Value::LeftTrimmedFrom, 12, &RunConfig::reportName},
    {"REQUESTREPORT", Value::Flag, 0, nullptr, &RunConfig::requestReport},
    {"FILESBBS", Value::Flag, 0, nullptr, &RunConfig::filesBbs},
    {"DETAILED", Value::Flag, 0, nullptr, &RunConfig::detailed},
    {"COSTFILE", Value::TrimmedFrom, 10, &RunConfig::costFile},
    {"HUBLIST", Value::HubList, 9, &RunConfig::hubListFile, &RunConfig::hubList},
    {"LDLOG", Value::Flag, 0, nullptr, &RunConfig::ldLog},
    {"NODELIST", Value::TrimmedFrom, 10, &RunConfig::nodeList},
    {"ADDCOST", Value::Words2And3},
    {"MAILER", Value::TrimmedFrom, 8, &RunConfig::mailer},
};

bool MatchesKey(std::string_view line, std::string_view key) {
  if (line.size() < key.size()) return false;
  return UpperCase(line.substr(0, key.size())) == key;
}

// A flag is only ever switched on: "DETAILED N" after "DETAILED Y" leaves
// it on, and a key with nothing after it changes nothing.
void ApplyFlag(bool& flag, std::string_view line) {
  const std::string word = UpperCase(NthWord(line, 2));
  if (word.empty()) return;
  if (word[0] == 'Y' || word[0] == 'T') flag = true;
}

void Apply(RunConfig& c, const Key& k, std::string_view line) {
  switch (k.value) {
    case Value::TrimmedFrom:
      c.*k.text = Trim(CharsFrom(line, k.column));
      return;
    case Value::LeftTrimmedFrom:
      c.*k.text = TrimLeft(CharsFrom(line, k.column));
      return;
    case Value::Word2:
      c.*k.text = NthWord(line, 2);
      return;
    case Value::Flag:
      ApplyFlag(c.*k.flag, line);
      return;
    case Value::HubList:
      // The list's presence switches accumulation on, even without a name.
      c.*k.text = Trim(CharsFrom(line, k.column));
      c.*k.flag = true;
      return;
    case Value::Words2And3:
      c.addCostType = NthWord(line, 2);
      c.addCostAmount = NthWord(line, 3);
      return;
  }
}

}  // namespace

bool ApplyConfigurationLine(RunConfig& config, std::string_view line) {
  line = line.substr(0, std::min(line.size(), kMaxLine));
  if (line.empty() || line[0] == ';') return true;
  for (const Key& k : kKeys) {
    if (!MatchesKey(line, k.key)) continue;
    Apply(config, k, line);
    return true;
  }
  return Trim(line).empty();
}

void ReadConfiguration(RunConfig& config) {
  if (config.configFile.empty()) return;
  const std::string path = ResolveCase(config.configFile);
  FileStat st;
  const int r = Fs().Stat(path, st);
  // Without its configuration a run has nothing to work on; a mistyped name
  // (or a word taken for one, "talverin HELP") must not end as a success.
  if (r == -ENOENT || r == -ENOTDIR) {
    FileError e(ENOENT, "open", path, "configuration file " + config.configFile + " not found");
    e.hint = "talverin --help shows the command line.";
    throw e;
  }
  if (r < 0) throw FileError(-r, "open", path);
  if (st.isDir) {
    // Opening a directory for reading succeeds here, and reading it fails;
    // say so plainly rather than run on without a configuration.
    FileError e(EISDIR, "read", path);
    e.hint = "The configuration file named is a directory; name the file itself.";
    throw e;
  }

  LineReader reader(path, 64 * 1024);
  config.requestReport = false;
  config.filesBbs = false;
  config.detailed = false;
  config.hubList = false;
  config.ldLog = false;
  std::string_view line;
  int number = 0;
  while (reader.Next(line)) {
    ++number;
    if (ApplyConfigurationLine(config, line)) continue;
    Warn(config.configFile + ":" + std::to_string(number) + ": unknown key " +
         NthWord(line, 1) + ", line ignored");
  }
  reader.Close();
}

}  // namespace talverin
