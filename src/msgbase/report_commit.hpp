// The message areas as the run's commit needs them: posting a queued report,
// and finding out whether a post of an interrupted commit was made after all.
#pragma once

#include "common/commit.hpp"

namespace talverin::msgbase {

CommitPoster& ReportPoster();

}  // namespace talverin::msgbase
