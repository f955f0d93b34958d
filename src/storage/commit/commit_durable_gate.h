// The unresolved-durable gate. A commit that fails half-way (durable in the
// WAL but not applied or not published; applied to the branch but not made
// visible) is neither committed nor absent; the gate records it, and while a
// record is held every mutating commit (and close) is refused until replay or
// reconciliation clears it. The gate also counts open mutating admissions so
// that group commit can see whether admissions are in flight.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/branch.h"
#include "core/time.h"
#include "core/version.h"
#include "storage/commit/commit_durability.h"
#include "storage/commit/commit_error.h"
#include "storage/commit/commit_facts.h"
#include "storage/commit/commit_visibility.h"

namespace morvex::storage::commit {

// The record of one unresolved commit; compared field by field (the reason as text).
struct CommitUnresolvedDurable {
  CommitVisibilityFacts visibility;
  std::string_view reason;  // fixed text naming the failed step
  core::BranchId branch_id;
  core::CommitVersion first_version;
  core::CommitVersion last_version;
  core::Timestamp timestamp;
  bool applied = false;  // true: applied but not visible; false: durable but not applied
  CommitDurability durability_claim = CommitDurability::NotDurable;

  // Rows applied (timeline included), visibility not published.
  static CommitResult<CommitUnresolvedDurable> applied_not_visible(const CommitFacts& facts, CommitDurability durability_claim,
                                                                   std::string_view reason);
  // Durable in the WAL, nothing applied.
  static CommitResult<CommitUnresolvedDurable> durable_not_applied_with_facts(const CommitFacts& facts,
                                                                              CommitDurability durability_claim,
                                                                              std::string_view reason);
  CommitResult<void> validate() const;

  bool operator==(const CommitUnresolvedDurable&) const = default;
};

std::string debug_string(const CommitUnresolvedDurable& record);

class CommitUnresolvedDurableGate;

// One open mutating admission; ending (destroying) it closes the span.
class CommitUnresolvedDurableAdmission {
 public:
  CommitUnresolvedDurableAdmission(CommitUnresolvedDurableAdmission&& other) noexcept = default;
  CommitUnresolvedDurableAdmission& operator=(CommitUnresolvedDurableAdmission&& other) noexcept;
  CommitUnresolvedDurableAdmission(const CommitUnresolvedDurableAdmission&) = delete;
  CommitUnresolvedDurableAdmission& operator=(const CommitUnresolvedDurableAdmission&) = delete;
  ~CommitUnresolvedDurableAdmission() { end(); }

  bool active() const { return gate_ != nullptr; }
  // Closes the span now; later calls do nothing.
  void end();

 private:
  friend class CommitUnresolvedDurableGate;
  explicit CommitUnresolvedDurableAdmission(std::shared_ptr<CommitUnresolvedDurableGate> gate)
      : gate_(std::move(gate)) {}
  std::shared_ptr<CommitUnresolvedDurableGate> gate_;
};

// Shared by the committing threads and close; any thread may call any method.
// `mutex_` guards `unresolved_` and is held only for the short operations
// below. A span opens under it (so no admission slips past a record being
// made) but closes without it; `holds_record_` mirrors whether `unresolved_`
// is set, so the plain check passes without locking while nothing is held.
class CommitUnresolvedDurableGate : public std::enable_shared_from_this<CommitUnresolvedDurableGate> {
 public:
  static std::shared_ptr<CommitUnresolvedDurableGate> create();

  CommitResult<std::optional<CommitUnresolvedDurable>> unresolved() const;
  // Validates first; recording the identical record again succeeds.
  CommitResult<void> record_unresolved(const CommitUnresolvedDurable& record);
  CommitResult<void> clear_exact(const CommitUnresolvedDurable& record);
  CommitResult<void> replace_exact(const CommitUnresolvedDurable& old_record, const CommitUnresolvedDurable& new_record);

  // Refused while a record is held; otherwise opens an admission span.
  CommitResult<CommitUnresolvedDurableAdmission> admit_mutating_commit();
  // The same refusal, without opening a span.
  CommitResult<void> require_no_unresolved_fact() const;
  // Closes one span opened on behalf of a commit group (never below 0).
  void end_group_admission();
  uint64_t open_admission_spans() const;

 private:
  friend class CommitUnresolvedDurableAdmission;
  CommitUnresolvedDurableGate() = default;
  CommitResult<void> refuse_if_unresolved_locked() const;

  // Called with mutex_ held after `unresolved_` changed.
  void note_record_locked() { holds_record_.store(unresolved_.has_value(), std::memory_order_release); }

  mutable std::mutex mutex_;
  std::optional<CommitUnresolvedDurable> unresolved_;
  std::atomic<bool> holds_record_{false};
  // Raised under mutex_, lowered by any thread without it.
  std::atomic<uint64_t> open_admission_spans_{0};
};

}  // namespace morvex::storage::commit
