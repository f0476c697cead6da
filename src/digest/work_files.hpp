// The work files: the files in the current directory through which the steps
// of a run and the commands hand their results on, one table of them, and
// the four operations on them. The operations live in common
// (common/work_files.hpp), as the message bases use them too and must know
// nothing of the log; the digestion steps keep naming them digest::.
//
// Every name below is the file's one spelling in the program; the file is
// found in any case (the operations look names up without regard to case).
#pragma once

#include <string>
#include <vector>

#include "common/work_files.hpp"

namespace talverin::digest {

using talverin::CopyWholeFile;
using talverin::FileExists;
using talverin::RemoveFile;
using talverin::SetSortBudgetForTesting;
using talverin::SortTextFile;

// Of a normal run.
inline constexpr const char* kLogCopy = "TALVE.$$$";                // byte copy of the mailer log
inline constexpr const char* kSentRecords = "FILESENT.$$$";         // records of the files sent
inline constexpr const char* kRcvdRecords = "FILEREC.$$$";          // records of the files received
inline constexpr const char* kSentList = "SENT.$$$";                // transfer lines, sent
inline constexpr const char* kRcvdList = "RCVD.$$$";                // transfer lines, received
inline constexpr const char* kSortOutput = "$$.$$";                 // a sorted list before it is copied back
// The same for each list while the lists are sorted at once (run/step_chains.hpp).
inline constexpr const char* kSentSorted = "SENTSORT.$$$";
inline constexpr const char* kRcvdSorted = "RCVDSORT.$$$";
inline constexpr const char* kCallCostSorted = "COSTSORT.$$$";
inline constexpr const char* kMailReceivedTotals = "TOTMSGR.$$$";   // mail received per node
inline constexpr const char* kMailSentTotals = "TOTMSGS.$$$";       // mail sent per node
inline constexpr const char* kFilesReceivedList = "TOTFILR.$$$";    // files received
inline constexpr const char* kFilesSentList = "TOTFILS.$$$";        // files sent
inline constexpr const char* kCallCostFile = "CALLCOST.$$$";        // priced calls and their totals
inline constexpr const char* kCallCountsFile = "CALLSTOT.$$$";      // call counts
inline constexpr const char* kFailedCallsFile = "FAILED.$$$";       // failed calls
inline constexpr const char* kRequestLog = "FRRLOG.$$$";            // the file-request report's body
inline constexpr const char* kRequestList = "FRR.dat";              // paths of the files sent on request
// Of the cost-share commands.
inline constexpr const char* kStatementFile = "Report.tmp";         // a node's filled-in statement
// The work files through which the last-run record, a RESET's last-run
// record, Cost.RPT and the cost-share data files were once replaced. They
// are replaced through a temporary beside them now (common/replacement.hpp),
// but a file of one of these names is still a run's leftover.
inline constexpr const char* kLastRunWork = "LRTMP.$$$";
inline constexpr const char* kResetLastRunCopy = "lr.$$$";
inline constexpr const char* kCostReportWork = "CostRpt.$$$";
inline constexpr const char* kRewriteFile = "New.Dat";
inline constexpr const char* kSecondRewriteFile = "NewNodes.Dat";

struct WorkFile {
  const char* name;
  bool cleanedUp;  // deleted by the end of a normal run, in the table's order
  bool debris;     // deleted by the next run when the run that made it stopped early
};

// Every work file. Those that the end of a normal run deletes come first, in
// the order in which it deletes them; the others are deleted by the step or
// command that makes them, right after their use.
inline constexpr WorkFile kWorkFiles[] = {
    {kCallCostFile, true, true},
    {kCallCountsFile, true, true},
    {kFailedCallsFile, true, true},
    {kRcvdRecords, true, true},
    {kSentRecords, true, true},
    {kLogCopy, true, true},
    {kRcvdList, true, true},
    {kSentList, true, true},
    {kFilesReceivedList, true, true},
    {kFilesSentList, true, true},
    {kMailSentTotals, true, true},
    {kMailReceivedTotals, true, true},
    {kSortOutput, false, true},
    {kSentSorted, false, true},
    {kRcvdSorted, false, true},
    {kCallCostSorted, false, true},
    {kLastRunWork, false, true},
    {kRequestLog, false, true},
    {kRequestList, false, true},
    {kResetLastRunCopy, false, true},
    {kCostReportWork, false, true},
    {kRewriteFile, false, true},
    {kSecondRewriteFile, false, true},
    {kStatementFile, false, true},
};

// The work files that the end of a normal run deletes, in order.
const std::vector<std::string>& CleanUpFileNames();

// Every work file of a run or command that a later run removes when the run
// stopped early.
const std::vector<std::string>& DebrisFileNames();

}  // namespace talverin::digest
