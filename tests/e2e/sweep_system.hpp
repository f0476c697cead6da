// The small system that the sweeps interrupt: cost sharing, the
// long-distance log, download counters and the detailed report, and the
// commands run on it in turn. A state is every file of the directory.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "support/testkit.hpp"

namespace talverin::sweep {

namespace fsys = std::filesystem;
using testkit::CrLf;
using testkit::ReadFile;
using testkit::WriteFile;

// Relative path -> contents; a directory is its path with a "/" behind.
using Snapshot = std::map<std::string, std::string>;

inline Snapshot Take(const fsys::path& root) {
  Snapshot s;
  for (auto it = fsys::recursive_directory_iterator(root); it != fsys::recursive_directory_iterator(); ++it) {
    const std::string rel = fsys::relative(it->path(), root).string();
    if (it->is_directory()) {
      s[rel + "/"] = "";
      continue;
    }
    // The run log grows with every run, interrupted or not.
    if (rel == "TALVERIN.LOG") continue;
    s[rel] = ReadFile(it->path().string());
  }
  return s;
}

inline void Restore(const fsys::path& root, const Snapshot& s) {
  for (const auto& e : fsys::directory_iterator(root)) fsys::remove_all(e.path());
  for (const auto& [rel, contents] : s) {
    if (rel.back() == '/') {
      fsys::create_directories(root / rel);
      continue;
    }
    WriteFile((root / rel).string(), contents);
  }
}

// The first difference between two states, for the failure message.
inline std::string Difference(const Snapshot& want, const Snapshot& got) {
  for (const auto& [rel, contents] : want) {
    auto it = got.find(rel);
    if (it == got.end()) return rel + " missing";
    if (it->second != contents) return rel + " differs";
  }
  for (const auto& [rel, contents] : got) {
    if (!want.count(rel)) return rel + " left over";
  }
  return "";
}

struct Operation {
  const char* name;
  std::vector<std::string> args;
  const char* when;
  // Files the sysop or the mailer changed before the command.
  std::map<std::string, std::string> before;
};

inline const std::vector<std::string> kDay1 = {
    "----------  Thu 05 Jan 95",
    "+ 08:13:27  Calling Hub Board, 1:234/1, 1-800-555-1234",
    "+ 08:13:41  CONNECT 2400/ARQ",
    "+ 08:13:45  Hub Board, 1:234/1",
    "* 08:14:00  Sent outbound/00EA0001.PKT",
    "* 08:14:10  Eff: efficiency 98%, (4096 bytes), 1500 Cps",
    "+ 08:16:28  Mail transfer completed",
    ": 11:00:00  CONNECT 9600",
    "+ 11:00:05  Ann's Point, Ann Smith, 1:234/10",
    "* 11:00:09  NEWS requested",
    "* 11:00:20  Sent outbound/0000FFFF.MO0",
    "* 11:00:30  Eff: efficiency 97%, (30720 bytes), 900 Cps",
    "* 11:00:40  Sent files/NEWS.ZIP",
    "* 11:00:50  Eff: efficiency 97%, (5120 bytes), 900 Cps",
    "+ 11:01:00  Mail transfer completed",
    "+ 12:10:00  End",
};

inline const std::vector<std::string> kDay2 = {
    "----------  Fri 06 Jan 95",
    "+ 09:00:00  Calling Hub Board, 1:234/1, 1-800-555-1234",
    "+ 09:00:15  CONNECT 14400/ARQ",
    "+ 09:00:20  Hub Board, 1:234/1",
    "+ 09:02:00  Mail transfer completed",
    ": 09:30:00  CONNECT 2400",
    "+ 09:30:05  Bob's Place, Bob Jones, 1:234/11",
    "* 09:30:09  NEWS requested",
    "* 09:30:20  Sent outbound/0000FFF0.WE0",
    "* 09:30:30  Eff: efficiency 97%, (9000 bytes), 900 Cps",
    "* 09:30:40  Sent files/NEWS.ZIP",
    "* 09:30:50  Eff: efficiency 97%, (5120 bytes), 900 Cps",
    "+ 09:31:00  Mail transfer completed",
    "+ 09:40:00  End",
};

inline std::vector<std::string> Appended(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The system before its first command.
inline Snapshot FirstState() {
  Snapshot s;
  s["netmail/"] = "";
  s["files/"] = "";
  s["TALVERIN.CFG"] =
      CrLf({"NAME The Sysop", "BBS Test BBS", "NODEADDR 1:234/5", "MSGDIR Fnetmail", "LOG mailer.log",
            "REPORTNAME summary.rpt", "DETAILED Y", "REQUESTREPORT Y", "FILESBBS Y", "COSTFILE costs.tbl",
            "HUBLIST hubs.lst", "NODELIST nodes.lst", "LDLOG Y", "ADDCOST FLAT 25"});
  s["costs.tbl"] = CrLf({"DIAL PREFIX 713", "LOCAL COST 10", "1-800 25"});
  s["hubs.lst"] = CrLf({"1:234/1 Hal Hubbard", "1:100/0 Ann Alpha"});
  s["nodes.lst"] = CrLf({"HUB 1:234/1", "1:234/10 Ann Smith", "1:234/11 Bob Jones", ";"});
  s["CostRpt.TPL"] = CrLf({"Dear @NAME@,", "you owe @COST@ for @MSGS@ from @STARTDATE@ to @ENDDATE@."});
  s["files/files.bbs"] = CrLf({"NEWS.ZIP  [07] The week's news", "OTHER.ZIP [03] Something else"});
  return s;
}

inline const std::vector<Operation>& Operations() {
  static const std::vector<Operation> ops = {
      {"reset", {"RESET"}, "1995-01-05 09:00:00", {}},
      {"first_day", {}, "1995-01-05 13:00:00", {{"mailer.log", CrLf(kDay1)}}},
      {"second_day", {}, "1995-01-06 10:00:00", {{"mailer.log", CrLf(Appended(kDay1, kDay2))}}},
      {"report_all", {"REPORT", "ALL"}, "1995-01-31 12:00:00", {}},
      {"report_node", {"REPORT", "1:234/11"}, "1995-01-31 12:10:00", {}},
      {"add", {"ADD", "NODE", "1:234/12", "Dee_Dee", "1:234/1"}, "1995-01-31 12:20:00", {}},
      {"delete", {"DELETE", "1:234/10"}, "1995-01-31 12:30:00", {}},
  };
  return ops;
}

// Whether strace may trace a program here (ptrace can be forbidden).
inline bool StraceWorks() {
  static const bool works = std::system("strace -f -o /dev/null true >/dev/null 2>&1") == 0;
  return works;
}

// A rerun must end as one undisturbed run of the command does, or as two
// do: a run stopped once its commit had begun is finished by the rerun,
// which then does its own work as well.
// The second run ends as an undisturbed second run does (ADD of an account
// that is already there ends with 10).
struct Outcomes {
  Snapshot start, once, twice;
  int twiceCode = 0;
  bool Accepts(int code, const Snapshot& got) const {
    return (code == 0 && got == once) || (code == twiceCode && got == twice);
  }
  std::string Why(int code, const Snapshot& got) const {
    return "exit " + std::to_string(code) + ": " + Difference(once, got) + " / " + Difference(twice, got);
  }
};

// Every command with every kind of fault, and the names of the cases.
inline auto EveryCommandAndFault(std::size_t faults) {
  return ::testing::Combine(::testing::Range<std::size_t>(0, Operations().size()),
                            ::testing::Range<std::size_t>(0, faults));
}
inline std::string CaseName(const std::tuple<std::size_t, std::size_t>& param, const char* fault) {
  return std::string(Operations()[std::get<0>(param)].name) + "_" + fault;
}

// The failures found, one per line.
inline std::string Listed(const std::vector<std::string>& failures) {
  std::string all;
  for (const auto& f : failures) all += "\n  " + f;
  return all;
}

}  // namespace talverin::sweep
