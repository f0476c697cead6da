// Chains of steps of the normal run that run at once, each on a thread of
// its own. The steps of a chain share nothing with the other chains but the
// log copy and the configuration, which no step changes any more; each
// chain hands its results on through work files of its own. The run still
// takes every step at its place in the table: the step's operation there
// waits for the chain to be through with the step and ends as the step
// ended, its failure thrown there, so that the screen, the run log and the
// files are those of a run of one step after the other. A failure is that
// of the earliest step in the table, and a run that ends before it reaches
// a step removes what the step's chain wrote for it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace talverin::run {

class StepChains {
 public:
  explicit StepChains(std::size_t chains);
  StepChains(const StepChains&) = delete;
  StepChains& operator=(const StepChains&) = delete;
  // Stops every chain after its step at work and removes the work files of
  // the steps that the run did not reach.
  ~StepChains();

  // Adds a step to the end of a chain, with the work files it makes. The
  // steps of a chain must come in the table in the order they are added.
  // Returns the operation of the step's place in the table: the step itself
  // while its chain is not started, the wait for it once it is.
  std::function<void()> Add(std::size_t chain, std::function<void()> step, std::vector<std::string> outputs);

  // The chain's first step waits until chain `leader` is through with the
  // steps added to it so far, and the chain ends unrun when the leader ends
  // sooner. A chain may follow several leaders, each through the steps it
  // had when followed; a chain with a leader that is not started is not
  // started either.
  void Follow(std::size_t chain, std::size_t leader);

  // Runs the steps of each of these chains, in order, on a thread of its
  // own. Once only: the steps may ask which chains run at once.
  void Start(const std::vector<std::size_t>& chains);
  // Whether the chain runs on its thread.
  bool Started(std::size_t chain) const;
  // Whether any chain does.
  bool Running() const;
  // Returns once every chain that runs on its thread has ended its last
  // step: every step done, or stopped after a failure or at the end of the
  // run.
  void WaitUntilThrough();

 private:
  struct Step {
    std::function<void()> operation;
    std::vector<std::string> outputs;
  };
  struct Chain {
    std::vector<Step> steps;
    std::size_t finished = 0;    // steps the thread is through with
    std::exception_ptr failure;  // of the last of them
    std::size_t taken = 0;       // steps whose place the run has reached
    // The chains it follows, each with the steps of it that it waits for.
    std::vector<std::pair<Chain*, std::size_t>> leaders;
    bool started = false;
    bool through = false;  // the thread has ended its last step
    std::thread thread;
  };

  void RunAll(Chain& chain);
  // Whether the chain's leaders got through the steps it waits for.
  bool LeadersThrough(const Chain& chain);
  // Steps take their results in order, so every step of the chain before
  // i succeeded and a failure seen here is that of step i.
  void Take(Chain& chain, std::size_t i);

  std::vector<Chain> chains_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;  // the run ended early: no further step
};

}  // namespace talverin::run
