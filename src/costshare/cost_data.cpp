#include "costshare/cost_data.hpp"

#include <cerrno>

#include "common/datetime.hpp"
#include "common/console.hpp"
#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "common/replacement.hpp"
#include "common/run_log.hpp"
#include "costshare/commands.hpp"

namespace talverin::costshare {

CostRecords ReadCostFile(const std::string& name) {
  std::string path = ResolveCase(name);
  File f;
  try {
    f = File::OpenRead(path);
  } catch (FileError& e) {
    if (e.code() == ENOENT) e.hint = "Run TALVERIN RESET first to build the cost-share data files.";
    throw;
  }
  CostRecords records;
  std::string buf(kCostRecordSize, '\0');
  for (;;) {
    std::size_t got = 0;
    while (got < kCostRecordSize) {
      std::size_t n = f.ReadSome(buf.data() + got, kCostRecordSize - got);
      if (n == 0) break;
      got += n;
    }
    if (got == 0) break;
    // A file cut inside a record is damaged: stop before anything is rewritten.
    if (got < kCostRecordSize) throw FileError(kReadPastEnd, "read past end of", path);
    records.push_back(DecodeCostRecord(buf));
  }
  f.Close();
  return records;
}

namespace {

Bytes EncodeAll(const CostRecords& records) {
  Bytes all;
  all.reserve(records.size() * kCostRecordSize);
  for (const auto& r : records) {
    Bytes one = EncodeCostRecord(r);
    all.insert(all.end(), one.begin(), one.end());
  }
  return all;
}

// The data file's new contents, written beside it, not yet in place.
FileReplacement NewCostFile(const std::string& name, const CostRecords& records) {
  FileReplacement file(ResolveCase(name));
  file.Write(as_view(EncodeAll(records)));
  return file;
}

}  // namespace

// The old file is not deleted first: it stays in place until the new one,
// forced to disk, is renamed over it, so a hub's accumulated cost survives a
// crash or a full disk.
void WriteCostFile(const std::string& name, const CostRecords& records) {
  NewCostFile(name, records).Commit();
}

void WriteBothCostFiles(const CostRecords& hubs, const CostRecords& nodes) {
  FileReplacement hubFile = NewCostFile(kHubCostFile, hubs);
  FileReplacement nodeFile = NewCostFile(kNodeCostFile, nodes);
  CommitTogether(hubFile, nodeFile);
}

const CostRecord* FindByNode(const CostRecords& records, std::string_view node) {
  for (const auto& r : records) {
    if (r.node == node) return &r;
  }
  return nullptr;
}

CostRecord* FindByNode(CostRecords& records, std::string_view node) {
  for (auto& r : records) {
    if (r.node == node) return &r;
  }
  return nullptr;
}

void AddAccount(const RunConfig&, const std::string& type, const std::string& node,
                const std::string& sysop, const std::string& hub) {
  const char* file = nullptr;
  if (type == "HUB") file = kHubCostFile;
  if (type == "NODE") file = kNodeCostFile;
  if (!file) {
    WriteRunLogLine(" ERROR - Improper Type of Account Listing");
    Warn("improper type of account " + type + ": ADD takes NODE or HUB");
    CloseRunLog();
    throw ProgramExit(10);
  }
  CostRecords old = ReadCostFile(file);
  // A second record of one node or hub would be shared out and posted
  // twice by REPORT ALL; the one there stays as it is.
  if (FindByNode(old, node) != nullptr) {
    const std::string kind = type == "HUB" ? "Hub" : "Node";
    WriteRunLogLine(" ERROR - " + kind + " " + node + " Is Already Listed");
    Warn(std::string(type == "HUB" ? "hub " : "node ") + node + " already has a record in " + file +
         ": nothing added");
    CloseRunLog();
    throw ProgramExit(10);
  }
  CostRecord added;
  added.sysop = sysop;
  added.node = node;
  added.hub = hub;
  added.startDate = NowStampText();
  added.endDate = NowStampText();  // the clock is read a second time
  // The new record goes first.
  CostRecords records;
  records.reserve(old.size() + 1);
  records.push_back(std::move(added));
  records.insert(records.end(), old.begin(), old.end());
  WriteCostFile(file, records);
}

void DeleteNode(const RunConfig&, const std::string& node) {
  CostRecords old = ReadCostFile(kNodeCostFile);
  CostRecords kept;
  kept.reserve(old.size());
  for (auto& r : old) {
    if (r.node != node) kept.push_back(std::move(r));
  }
  WriteCostFile(kNodeCostFile, kept);
}

}  // namespace talverin::costshare
