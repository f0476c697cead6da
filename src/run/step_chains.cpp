#include "run/step_chains.hpp"

#include "common/fs.hpp"

namespace talverin::run {

StepChains::StepChains(std::size_t chains) : chains_(chains) {}

StepChains::~StepChains() {
  {
    const std::lock_guard hold(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (Chain& chain : chains_) {
    if (chain.thread.joinable()) chain.thread.join();
  }
  for (Chain& chain : chains_) {
    for (std::size_t i = chain.taken; i < chain.finished; ++i) {
      for (const std::string& name : chain.steps[i].outputs) Fs().Remove(name);
    }
  }
}

std::function<void()> StepChains::Add(std::size_t chain, std::function<void()> step,
                                      std::vector<std::string> outputs) {
  Chain& c = chains_.at(chain);
  const std::size_t i = c.steps.size();
  c.steps.push_back({std::move(step), std::move(outputs)});
  return [this, &c, i] {
    if (c.started) {
      Take(c, i);
    } else {
      c.steps[i].operation();
    }
  };
}

void StepChains::Follow(std::size_t chain, std::size_t leader) {
  chains_.at(chain).leaders.emplace_back(&chains_.at(leader), chains_.at(leader).steps.size());
}

void StepChains::Start(const std::vector<std::size_t>& chains) {
  for (std::size_t chain : chains) chains_.at(chain).started = !chains_.at(chain).steps.empty();
  // A leader left out leaves out its followers, and theirs.
  for (bool changed = true; changed;) {
    changed = false;
    for (Chain& c : chains_) {
      for (const auto& [leader, steps] : c.leaders) {
        if (!c.started || leader->started) continue;
        c.started = false;
        changed = true;
      }
    }
  }
  for (Chain& c : chains_) {
    if (!c.started) continue;
    c.thread = std::thread([this, &c] {
      RunAll(c);
      {
        const std::lock_guard hold(mutex_);
        c.through = true;
      }
      changed_.notify_all();
    });
  }
}

bool StepChains::Started(std::size_t chain) const { return chains_.at(chain).started; }

bool StepChains::Running() const {
  for (const Chain& c : chains_) {
    if (c.started) return true;
  }
  return false;
}

void StepChains::WaitUntilThrough() {
  std::unique_lock hold(mutex_);
  changed_.wait(hold, [&] {
    for (const Chain& c : chains_) {
      if (c.started && !c.through) return false;
    }
    return true;
  });
}

bool StepChains::LeadersThrough(const Chain& chain) {
  std::unique_lock hold(mutex_);
  for (const auto& [leader, steps] : chain.leaders) {
    changed_.wait(hold, [&, leader = leader, steps = steps] {
      return stop_ || leader->through || leader->finished >= steps;
    });
    if (stop_ || leader->finished < steps || (leader->failure && leader->finished == steps)) return false;
  }
  return true;
}

void StepChains::RunAll(Chain& chain) {
  if (!LeadersThrough(chain)) return;
  for (std::size_t i = 0; i < chain.steps.size(); ++i) {
    {
      const std::lock_guard hold(mutex_);
      if (stop_) return;
    }
    std::exception_ptr failure;
    try {
      chain.steps[i].operation();
    } catch (...) {
      failure = std::current_exception();
    }
    {
      const std::lock_guard hold(mutex_);
      chain.finished = i + 1;
      chain.failure = failure;
    }
    changed_.notify_all();
    if (failure) return;
  }
}

void StepChains::Take(Chain& chain, std::size_t i) {
  std::unique_lock hold(mutex_);
  changed_.wait(hold, [&] { return chain.finished > i; });
  chain.taken = i + 1;
  if (chain.failure && chain.finished == i + 1) std::rethrow_exception(chain.failure);
}

}  // namespace talverin::run
