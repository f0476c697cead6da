// Every input the program reads besides the mailer log (digest_fuzz has
// that), each over the code a run takes with it. The environment variable
// TALVERIN_FUZZ_INPUT chooses the kind (one corpus per kind):
//   config     the configuration file, read as a run reads it;
//   costtable  the cost table, loaded and asked for the rates of numbers;
//   lastrun    the last-run record, read and turned into the period;
//   costdata   HUBCOST.DAT and NODECOST.DAT: REPORT ALL posting statements
//              and the summary into a Fido directory, then DELETE;
//   lists      the hub list and the node list: RESET;
//   filesbbs   FRR.dat and the files.bbs it names: the download counters;
//   template   the statement template: REPORT of one node;
//   fido, squish, hudson, ezycom, jam
//              the files of a message area: the area opened and every
//              message read, header and text.
// An input of several files holds them one after the other, each ended by
// the line kPartEnd (the last needs none). The sanitizers catch reads
// outside buffers and undefined behaviour; a file-error ending or a
// program exit is a proper answer to a bad file, anything else thrown is a
// finding.
//
// With TALVERIN_FUZZ_WRITE_SEED=FILE set as well, the target writes one
// seed of its kind to FILE and ends instead (jam: a base made by
// JamArea::Create with three reports posted, for the kinds that have no
// fixture of their own).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/console.hpp"
#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "common/run_config.hpp"
#include "common/screen.hpp"
#include "costshare/commands.hpp"
#include "digest/log_window.hpp"
#include "digest/work_files.hpp"
#include "msgbase/area_factory.hpp"
#include "msgbase/area_id.hpp"
#include "msgbase/msg_area.hpp"
#include "msgbase/poster.hpp"
#include "reports/cost_table.hpp"
#include "reports/download_counters.hpp"

namespace {

using namespace talverin;
namespace fsys = std::filesystem;

constexpr std::string_view kPartEnd = "\n--- next file ---\n";

std::vector<std::string_view> Parts(std::string_view input, std::size_t count) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < count) {
    std::size_t end = input.find(kPartEnd);
    if (end == std::string_view::npos) break;
    parts.push_back(input.substr(0, end));
    input.remove_prefix(end + kPartEnd.size());
  }
  parts.push_back(input);
  parts.resize(count);
  return parts;
}

void Write(const std::string& name, std::string_view bytes) {
  File f = File::Create(name);
  f.WriteAll(bytes);
  f.Close();
}

// The sample system's configuration, with the area of the kind.
RunConfig SampleConfig(const std::string& msgDir = "Fnetmail") {
  RunConfig c;
  c.configFile = "TALVERIN.CFG";
  c.name = "Joe Sysop";
  c.bbs = "The Sample Board";
  c.nodeAddr = "1:234/5";
  c.msgDir = msgDir;
  c.log = "mailer.log";
  c.reportName = "daily.rpt";
  c.costFile = "cost.tbl";
  c.hubList = true;
  c.hubListFile = "hubs.lst";
  c.nodeList = "nodes.lst";
  c.addCostType = "FLAT";
  c.addCostAmount = "25";
  return c;
}

const char* const kTemplate = "Dear @NAME@,\r\nYour share of hub @NODE@ is @COST@ for @MSGS@\r\n"
                              "from @STARTDATE@ to @ENDDATE@.\r\n";

void Config(std::string_view input) {
  Write("TALVERIN.CFG", input);
  RunConfig config;
  config.configFile = "TALVERIN.CFG";
  ReadConfiguration(config);
}

void CostTable(std::string_view input) {
  Write("cost.tbl", input);
  reports::CostTable table = reports::LoadCostTable("cost.tbl");
  for (const char* number : {"1-234-555-1212", "555-1212", "", "-", "1-", "011-44-20-7946"})
    reports::CostForNumber(table, number);
  // A number made of the input too, so that keys and prefixes meet.
  reports::CostForNumber(table, input.substr(0, 40));
}

void LastRun(std::string_view input) {
  RunConfig config = SampleConfig();
  Write(digest::LastRunFileName(config), input);
  Write(digest::kLogCopy, "--- Thu 14 Mar 2024\r\n  10:21:34 Calling 1:234/1\r\n  10:25:00 Mail transfer completed\r\n");
  digest::LogPeriod period;
  digest::ReadLastRunRecord(config);
  digest::FindPeriodStartDate(config, period);
  digest::FindPeriodStartTime(config, period);
  digest::FindLastEntryDate(config, period);
  digest::FindLastEntryTime(config, period);
  digest::LoadPeriod(config, period);
  digest::FindPeriodStartOffset(period);
}

void CostData(std::string_view input) {
  std::vector<std::string_view> parts = Parts(input, 2);
  Write("HUBCOST.DAT", parts[0]);
  Write("NODECOST.DAT", parts[1]);
  Write("CostRpt.TPL", kTemplate);
  fsys::create_directory("netmail");
  RunConfig config = SampleConfig();
  costshare::WriteCostShareReport(config);
  costshare::DeleteNode(config, "1:234/10");
}

void Lists(std::string_view input) {
  std::vector<std::string_view> parts = Parts(input, 2);
  Write("hubs.lst", parts[0]);
  Write("nodes.lst", parts[1]);
  costshare::ResetCostData(SampleConfig());
}

void FilesBbs(std::string_view input) {
  std::vector<std::string_view> parts = Parts(input, 2);
  // Requests name files of this directory only, so that no files.bbs
  // outside it is ever rewritten.
  std::string requests;
  std::string_view rest = parts[0];
  while (!rest.empty()) {
    std::size_t end = rest.find_first_of("\r\n");
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.find_first_of("/\\") != std::string_view::npos) line = line.substr(line.find_last_of("/\\") + 1);
    requests += std::string(line) + "\r\n";
  }
  Write(digest::kRequestList, requests);
  Write("files.bbs", parts[1]);
  reports::UpdateDownloadCounters();
}

void Template(std::string_view input) {
  // One hub, two nodes.
  Write("CostRpt.TPL", input);
  fsys::create_directory("netmail");
  Write("hubs.lst", "1:234/1 Hal Hubbard\r\n");
  Write("nodes.lst", "HUB 1:234/1\r\n1:234/10 Ann Smith\r\n1:234/11 Bob Jones\r\n");
  RunConfig config = SampleConfig();
  costshare::ResetCostData(config);
  costshare::WriteNodeStatement(config, "1:234/10");
}

// Opens the area and reads every message as a reader would.
void ReadArea(const std::string& areaId) {
  std::unique_ptr<msgbase::MsgArea> area = msgbase::MakeArea(msgbase::FormatOfAreaId(areaId));
  area->SetPath(msgbase::PathOfAreaId(areaId));
  if (area->Open() != 0) return;
  area->HighestNumber();
  area->MessageCount();
  area->SeekFrom(0);
  for (int guard = 0; area->SeekOk() && guard < 10000; ++guard) {
    area->ReadHeader();
    area->GetNumber();
    area->GetFromName();
    area->GetToName();
    area->GetSubject();
    area->GetDateText();
    area->GetTimeText();
    area->GetOrigAddr();
    area->GetDestAddr();
    area->HasPrivateFlag();
    area->MessageDeleted();
    while (!area->AtTextEnd()) area->ReadLine(79);
    area->RewindText();
    for (int i = 0; i < 100000 && !area->AtTextEnd(); ++i) area->NextChar();
    area->SeekNext();
  }
  area->FindToFirst("Joe Sysop", "");
  for (int guard = 0; area->FindToOk() && guard < 10000; ++guard) area->FindToNext();
  area->Close();
}

void Fido(std::string_view input) {
  std::vector<std::string_view> parts = Parts(input, 2);
  fsys::create_directory("net");
  Write("net/2.msg", parts[0]);
  if (!parts[1].empty()) Write("net/3.MSG", parts[1]);
  ReadArea("Fnet");
}

void Squish(std::string_view input) {
  std::vector<std::string_view> parts = Parts(input, 2);
  Write("netmail.sqd", parts[0]);
  Write("netmail.sqi", parts[1]);
  ReadArea("Snetmail");
}

void Hudson(std::string_view input) {
  std::vector<std::string_view> parts = Parts(input, 5);
  fsys::create_directory("hmb");
  const char* names[] = {"msginfo.bbs", "msgidx.bbs", "msghdr.bbs", "msgtxt.bbs", "msgtoidx.bbs"};
  for (int i = 0; i < 5; ++i) Write(std::string("hmb/") + names[i], parts[i]);
  ReadArea("H005hmb");
}

void Ezycom(std::string_view input) {
  std::vector<std::string_view> parts = Parts(input, 3);
  fsys::create_directories("ezy/AREA1");
  Write("ezy/AREA1/msgh012.bbs", parts[0]);
  Write("ezy/AREA1/msgt012.bbs", parts[1]);
  Write("ezy/msgfast.bbs", parts[2]);
  ReadArea("E0012ezy");
}

void Jam(std::string_view input) {
  std::vector<std::string_view> parts = Parts(input, 4);
  const char* extensions[] = {".jhr", ".jdt", ".jdx", ".jlr"};
  for (int i = 0; i < 4; ++i) Write(std::string("netmail") + extensions[i], parts[i]);
  ReadArea("Jnetmail");
}

// A JAM base with three reports, its four files joined as an input.
std::string JamSeed() {
  std::unique_ptr<msgbase::MsgArea> area = msgbase::MakeArea(msgbase::AreaFormat::kJam);
  area->SetPath("netmail");
  if (area->Create(0, 0) != 0) std::abort();
  area.reset();
  Write("report.txt", "Summary of the day\r\n\r\n  1:234/10     12 kb\r\n");
  RunConfig config = SampleConfig("Jnetmail");
  msgbase::PostReport(config, "1:234/5", "Joe Sysop", "report.txt", "Daily summary");
  msgbase::PostReport(config, "1:234/10.3", "Pat Point", "report.txt", "Statement");
  msgbase::PostReport(config, "2:250/12", "Other Sysop", "none.txt", "Empty body");
  std::string seed;
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    if (!seed.empty()) seed += kPartEnd;
    std::string name = std::string("netmail") + ext;
    if (PathExists(name)) seed += ReadWholeFile(name);
  }
  return seed;
}

using Kind = void (*)(std::string_view);
Kind chosenKind = nullptr;
std::string baseDir;
std::FILE* quiet = nullptr;

struct KindName {
  const char* name;
  Kind kind;
};
constexpr KindName kKinds[] = {
    {"config", Config}, {"costtable", CostTable}, {"lastrun", LastRun},   {"costdata", CostData},
    {"lists", Lists},   {"filesbbs", FilesBbs},   {"template", Template}, {"fido", Fido},
    {"squish", Squish}, {"hudson", Hudson},       {"ezycom", Ezycom},     {"jam", Jam},
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* chosen = std::getenv("TALVERIN_FUZZ_INPUT");
  for (const auto& k : kKinds) {
    if (chosen && std::strcmp(chosen, k.name) == 0) chosenKind = k.kind;
  }
  if (!chosenKind) {
    std::fprintf(stderr, "set TALVERIN_FUZZ_INPUT to one of:");
    for (const auto& k : kKinds) std::fprintf(stderr, " %s", k.name);
    std::fprintf(stderr, "\n");
    std::exit(2);
  }
  char dir[] = "/tmp/talverin-fuzz-XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) std::abort();
  baseDir = dir;
  std::atexit([] {
    std::error_code ec;
    fsys::remove_all(baseDir, ec);
  });
  static MemoryScreen screen;
  SetScreen(&screen);
  quiet = std::fopen("/dev/null", "w");
  if (const char* seedFile = std::getenv("TALVERIN_FUZZ_WRITE_SEED")) {
    if (chosenKind != Jam) std::exit(2);
    StartWarnings(quiet);
    std::string seed = JamSeed();
    std::FILE* f = std::fopen(seedFile, "wb");
    if (!f || std::fwrite(seed.data(), 1, seed.size(), f) != seed.size() || std::fclose(f) != 0) std::exit(1);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Each input starts in an empty directory.
  for (const auto& entry : fsys::directory_iterator(baseDir)) fsys::remove_all(entry.path());
  std::string_view input(reinterpret_cast<const char*>(data), size);
  StartWarnings(quiet);
  try {
    chosenKind(input);
  } catch (const FileError&) {
  } catch (const ProgramExit&) {
  }
  return 0;
}
