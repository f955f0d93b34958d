/*
 * Builds and checks the records of half-finished commits and keeps at most one of them in a gate
 * shared by the committing threads. While a record is held, admission and the plain check both
 * fail; clearing it takes an exact match, and replacing it leaves the gate shut. An admission
 * hands out a move-only token that shares ownership of the gate, and ending the token lowers the
 * span count.
 */
#include "storage/commit/commit_durable_gate.h"

#include <limits>

namespace morvex::storage::commit {

namespace {

using E = CommitRuntimeError;

// An empty fact matches no version, so a missing fact fails the checks below just as a different
// one does.
bool equals(const std::optional<core::CommitVersion>& fact, core::CommitVersion v) { return fact && *fact == v; }

}  // namespace

CommitResult<CommitUnresolvedDurable> CommitUnresolvedDurable::applied_not_visible(const CommitFacts& facts,
                                                                                   CommitDurability durability_claim,
                                                                                   std::string_view reason) {
  const core::CommitVersion v = facts.commit_version;
  CommitUnresolvedDurable r;
  r.visibility.allocated = v;
  // For version 7, a NotDurable commit yields allocated, applied and timeline 7 with durable
  // empty; Standard or Always adds durable 7. The visible fact is left unset, as validate()
  // demands.
  if (durability_claim != CommitDurability::NotDurable) r.visibility.durable = v;
  r.visibility.applied = v;
  r.visibility.timeline = v;
  r.reason = reason;
  r.branch_id = facts.branch_id;
  r.first_version = v;
  r.last_version = v;
  r.timestamp = facts.timestamp;
  r.applied = true;
  r.durability_claim = durability_claim;
  MORVEX_TRY(r.validate());
  return r;
}

// Sets just the allocated and durable facts, since no row reached the branch. A NotDurable or
// Uncertain claim is turned away by validate().
CommitResult<CommitUnresolvedDurable> CommitUnresolvedDurable::durable_not_applied_with_facts(
    const CommitFacts& facts, CommitDurability durability_claim, std::string_view reason) {
  const core::CommitVersion v = facts.commit_version;
  CommitUnresolvedDurable r;
  r.visibility.allocated = v;
  r.visibility.durable = v;
  r.reason = reason;
  r.branch_id = facts.branch_id;
  r.first_version = v;
  r.last_version = v;
  r.timestamp = facts.timestamp;
  r.applied = false;
  r.durability_claim = durability_claim;
  MORVEX_TRY(r.validate());
  return r;
}

// The record spans first_version to last_version, and the visibility facts that are set must name
// the end of that range: a group of 5 to 7 carries allocated 7. The applied flag then selects
// which of two shapes the other facts must have.
CommitResult<void> CommitUnresolvedDurable::validate() const {
  MORVEX_TRY(visibility.validate());
  if (last_version < first_version)
    return std::unexpected(E::invalid_commit_state("unresolved durable range must not start after its end"));
  if (!equals(visibility.allocated, last_version))
    return std::unexpected(E::invalid_visibility_facts("unresolved durable commit must preserve allocated version"));
  const bool durable_claim = is_durable(durability_claim);
  if (applied) {
    // Uncertain, or a value above it that is no claim at all.
    if (durability_byte(durability_claim) >= durability_byte(CommitDurability::Uncertain))
      return std::unexpected(
          E::invalid_commit_state("applied-not-visible unresolved commit cannot have uncertain durability"));
    // Claim and durable fact must agree in both directions: NotDurable needs the fact empty,
    // Standard and Always need it equal to last_version.
    if (durability_claim == CommitDurability::NotDurable && visibility.durable)
      return std::unexpected(
          E::invalid_visibility_facts("not-durable applied-not-visible commit must not claim durable progress"));
    if (durable_claim && !equals(visibility.durable, last_version))
      return std::unexpected(E::invalid_visibility_facts("unresolved durable commit must preserve durable version"));
    if (!equals(visibility.applied, last_version))
      return std::unexpected(
          E::invalid_visibility_facts("applied-not-visible unresolved commit must preserve applied version"));
    if (!equals(visibility.timeline, last_version))
      return std::unexpected(
          E::invalid_visibility_facts("applied-not-visible unresolved commit must preserve timeline version"));
    if (visibility.visible)
      return std::unexpected(E::invalid_visibility_facts("applied-not-visible unresolved commit must not claim visibility"));
    return {};
  }
  // With no rows in the branch, the log is the one place the commit can be replayed from, so the
  // claim must say that it is there.
  if (!durable_claim)
    return std::unexpected(E::invalid_commit_state("durable-not-applied unresolved commit must claim durable WAL success"));
  if (!equals(visibility.durable, last_version))
    return std::unexpected(E::invalid_visibility_facts("unresolved durable commit must preserve durable version"));
  if (visibility.applied || visibility.timeline || visibility.visible)
    return std::unexpected(
        E::invalid_visibility_facts("durable-not-applied unresolved commit must not claim applied or visible progress"));
  return {};
}

std::string debug_string(const CommitUnresolvedDurable& r) {
  return "CommitUnresolvedDurable { visibility: " + debug_string(r.visibility) + ", reason: \"" +
         std::string(r.reason) + "\", branch_id: " + core::debug_string(r.branch_id) +
         ", first_version: " + core::debug_string(r.first_version) +
         ", last_version: " + core::debug_string(r.last_version) + ", timestamp: " + core::debug_string(r.timestamp) +
         ", applied: " + (r.applied ? "true" : "false") +
         ", durability_claim: " + to_string(r.durability_claim) + " }";
}

// The token being overwritten closes its own span first; otherwise its gate would go on counting
// an admission that nobody can end. The self-assignment test keeps a token from closing the span
// it still stands for.
CommitUnresolvedDurableAdmission& CommitUnresolvedDurableAdmission::operator=(
    CommitUnresolvedDurableAdmission&& other) noexcept {
  if (this != &other) {
    end();
    gate_ = std::move(other.gate_);
  }
  return *this;
}

// Dropping the pointer makes a second call, or the destructor after an explicit end, find nothing
// to do, so a span is lowered once. A moved-from token holds no gate either.
void CommitUnresolvedDurableAdmission::end() {
  if (!gate_) return;
  gate_->end_group_admission();
  gate_.reset();
}

// Admission calls shared_from_this(), so a gate must be owned by a shared_ptr; the private
// constructor enforces that and is also out of reach for make_shared.
std::shared_ptr<CommitUnresolvedDurableGate> CommitUnresolvedDurableGate::create() {
  return std::shared_ptr<CommitUnresolvedDurableGate>(new CommitUnresolvedDurableGate());
}

// Returns a copy, which may be out of date once the lock is released; clear_exact() and
// replace_exact() therefore compare it with the held record again.
CommitResult<std::optional<CommitUnresolvedDurable>> CommitUnresolvedDurableGate::unresolved() const {
  std::lock_guard lock(mutex_);
  return unresolved_;
}

// The first record wins: a different one is refused, not merged, so a commit still awaiting replay
// is not overwritten.
CommitResult<void> CommitUnresolvedDurableGate::record_unresolved(const CommitUnresolvedDurable& record) {
  MORVEX_TRY(record.validate());
  std::lock_guard lock(mutex_);
  if (!unresolved_) {
    unresolved_ = record;
    // Must follow the change before the lock is released, or the unlocked check would keep passing
    // while a record is held.
    note_record_locked();
    return {};
  }
  if (*unresolved_ == record) return {};
  return std::unexpected(E::invalid_commit_state("different unresolved durable commit is already recorded"));
}

// The caller presents the whole record, so one working from an old copy cannot clear a record that
// has changed since.
CommitResult<void> CommitUnresolvedDurableGate::clear_exact(const CommitUnresolvedDurable& record) {
  std::lock_guard lock(mutex_);
  if (!unresolved_) return std::unexpected(E::invalid_commit_state("cannot clear empty unresolved durable gate"));
  if (!(*unresolved_ == record))
    return std::unexpected(E::invalid_commit_state("cannot clear different unresolved durable commit"));
  unresolved_.reset();
  note_record_locked();
  return {};
}

// A record is present throughout, so holds_record_ needs no update and no commit is admitted in
// between, as could happen between a clear and a new record.
CommitResult<void> CommitUnresolvedDurableGate::replace_exact(const CommitUnresolvedDurable& old_record,
                                                              const CommitUnresolvedDurable& new_record) {
  MORVEX_TRY(new_record.validate());
  std::lock_guard lock(mutex_);
  if (!unresolved_) return std::unexpected(E::invalid_commit_state("cannot replace empty unresolved durable gate"));
  if (!(*unresolved_ == old_record))
    return std::unexpected(E::invalid_commit_state("cannot replace different unresolved durable commit"));
  unresolved_ = new_record;
  return {};
}

// Reads unresolved_ directly, so mutex_ must be held. The error names the end of the range: for
// versions 5 to 7 it reports 7.
CommitResult<void> CommitUnresolvedDurableGate::refuse_if_unresolved_locked() const {
  if (unresolved_)
    return std::unexpected(E::unresolved_durable_commit(unresolved_->branch_id, unresolved_->last_version,
                                                        "durable commit must be replayed or reconciled first"));
  return {};
}

CommitResult<CommitUnresolvedDurableAdmission> CommitUnresolvedDurableGate::admit_mutating_commit() {
  std::lock_guard lock(mutex_);
  MORVEX_TRY(refuse_if_unresolved_locked());
  // Only raised under the lock: a compare-exchange keeps a concurrent
  // lowering from being lost and the count from wrapping.
  uint64_t open = open_admission_spans_.load(std::memory_order_relaxed);
  while (open != std::numeric_limits<uint64_t>::max() &&
         !open_admission_spans_.compare_exchange_weak(open, open + 1, std::memory_order_acq_rel)) {
  }
  // The token shares ownership, so the gate stays alive until the last span is closed.
  return CommitUnresolvedDurableAdmission(shared_from_this());
}

CommitResult<void> CommitUnresolvedDurableGate::require_no_unresolved_fact() const {
  // Nothing held: the answer a locked look would give at this instant. A
  // record made right after is one made right after the lock.
  if (!holds_record_.load(std::memory_order_acquire)) return {};
  // The flag is no more than a hint here: the record may have been cleared since it was read, so
  // the answer comes from unresolved_ under the lock.
  std::lock_guard lock(mutex_);
  return refuse_if_unresolved_locked();
}

// A failed exchange reloads the count and the loop tests it again. If two threads close at a count
// of 1, one brings it to 0 and the other then sees 0 and stops, so the count cannot wrap.
void CommitUnresolvedDurableGate::end_group_admission() {
  uint64_t open = open_admission_spans_.load(std::memory_order_relaxed);
  while (open > 0 && !open_admission_spans_.compare_exchange_weak(open, open - 1, std::memory_order_acq_rel)) {
  }
}

uint64_t CommitUnresolvedDurableGate::open_admission_spans() const {
  return open_admission_spans_.load(std::memory_order_acquire);
}

}  // namespace morvex::storage::commit
