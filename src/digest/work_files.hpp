// The work-file operations of the run's steps. They live in common
// (common/work_files.hpp), as the message bases use them too and must know
// nothing of the log; the digestion steps keep naming them digest::.
#pragma once

#include "common/work_files.hpp"

namespace talverin::digest {

using talverin::CopyWholeFile;
using talverin::FileExists;
using talverin::RemoveFile;
using talverin::SetSortBudgetForTesting;
using talverin::SortTextFile;

}  // namespace talverin::digest
