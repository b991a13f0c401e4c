#pragma once
// `try_agent`: runs a connected command-line agent once with a fixed one-line prompt, in a
// fresh private folder and the user's own environment, and reports its answer: proof that the
// agent itself, with whatever overrides its files, reaches the service.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agents/catalog/settings.h"
#include "agents/platform/platform.h"
#include "agents/result.h"

namespace larkspan::agents {

inline constexpr std::string_view try_prompt = "Reply with one word to confirm that you work.";

struct TryLimits {
  std::chrono::milliseconds time{std::chrono::seconds(90)};
  std::size_t output_bytes = 64 * 1024;  // kept of each output stream
  std::size_t reply_characters = 2000;
  std::size_t log_lines = 20;
};

// The limits of a try. LARKSPAN_TRY_TIME_LIMIT_MS, for the test suites only, may shorten the
// time limit (to no less than a second); it can never lengthen it.
TryLimits try_limits(platform::Platform& os);

// The tries that run, at most one per agent: how a cancel finds its try. Shared by the threads
// of the host that run tries and cancel them.
class RunningTries {
 public:
  // Held while a try runs; ends it on destruction.
  class Ticket {
   public:
    Ticket(RunningTries& owner, std::string agent, std::shared_ptr<platform::CancelFlag> flag)
        : owner_(&owner), agent_(std::move(agent)), flag_(std::move(flag)) {}
    Ticket(Ticket&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          agent_(std::move(other.agent_)),
          flag_(std::move(other.flag_)) {}
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();
    const platform::CancelFlag& cancel() const { return *flag_; }

   private:
    RunningTries* owner_;
    std::string agent_;
    std::shared_ptr<platform::CancelFlag> flag_;
  };

  // None when a try of that agent runs already.
  std::optional<Ticket> begin(std::string_view agent_id);
  // False when no try of that agent runs.
  bool cancel(std::string_view agent_id);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<platform::CancelFlag>, std::less<>> running_;
};

struct TryRequest {
  std::string agent_id;
  std::string api_key;  // the session's key; empty: not compared, still hidden
};

// The try's answer: `ok`, `reason` (null on success), `reply` (only what the agent's own
// answer format holds), `durationMs`, `exitCode` (null unless the agent exited), `conflicts`
// (as env_conflicts), `log` (the end of its error output; for `no_reply`, of what it printed
// instead of an answer), `model`, `checked` (what the answer was checked against) and
// `prompt`. Every known key is hidden in the texts, in any letter case and before any cut.
// Nothing the agent started still runs when it returns. Ids outside the catalog and desktop
// agents are refused with a message; `tries` null runs without a way to cancel (the command
// line).
Result<nlohmann::json> try_agent(platform::Platform& os, const Settings& settings,
                                 const TryRequest& request, RunningTries* tries);

// {"cancelled": bool}: whether a try of that agent was running and is being ended.
nlohmann::json cancel_try(RunningTries* tries, std::string_view agent_id);

}  // namespace larkspan::agents
