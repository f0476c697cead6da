// The message areas as the run's commit needs them: posting a queued report
// into the area of the run's configuration, and finding out whether a post
// of an interrupted commit was made after all.
#pragma once

#include <string>

#include "common/commit.hpp"
#include "common/run_config.hpp"

namespace talverin::msgbase {

class ReportPoster : public CommitPoster {
 public:
  explicit ReportPoster(const RunConfig& config) : config_(config) {}
  std::int32_t Highest(const PostOrder& order) override;
  std::int32_t FindPosted(const PostOrder& order, std::int32_t above) override;
  std::int32_t Post(const PostOrder& order) override;
  std::int32_t PostReady(const PostOrder& order, std::unique_ptr<ReadyPost> ready) override;
  void LogFound(const PostOrder& order, std::int32_t number) override;

 private:
  const RunConfig& config_;
  bool cleared_ = false;
};

}  // namespace talverin::msgbase
