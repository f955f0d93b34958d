// DrainCounters: what the background drain rounds of one runtime remember
// from one round to the next. The rounds alone read and write it, so it sits
// beside the runtime under the runtime lock (`GuardedRuntime::drain`) rather
// than in the lifecycle runtime, which never looks at it.
#pragma once

#include <cstdint>
#include <optional>

namespace morvex::storage::api {

class DrainCounters {
 public:
  // Records a post-commit re-evaluation at the executor's `completed` count.
  // False, recording nothing, when the last re-evaluation already saw that
  // count: nothing finished since, so asking again would find the same work.
  bool note_reevaluation(uint64_t completed) {
    if (reevaluated_completed_ == completed) return false;
    reevaluated_completed_ = completed;
    return true;
  }
  // The completed count of the last re-evaluation; absent before the first.
  const std::optional<uint64_t>& reevaluated_completed() const { return reevaluated_completed_; }

  // Turns in a row that took a flush-to-rewrite step while reclamation
  // (retention, purge, sweep, repair, preheat) was due.
  uint32_t reclamation_passed_over() const { return reclamation_passed_over_; }
  void note_reclamation_passed_over() { reclamation_passed_over_ += 1; }
  // Reclamation had its go, or nothing passed it over: the count restarts.
  void note_reclamation_not_passed_over() { reclamation_passed_over_ = 0; }

 private:
  std::optional<uint64_t> reevaluated_completed_;
  uint32_t reclamation_passed_over_ = 0;
};

}  // namespace morvex::storage::api
