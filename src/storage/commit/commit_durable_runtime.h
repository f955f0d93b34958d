// The durable commit executor: runs one mutating batch of an on-disk
// database. Validation, admission, conflict check, allocation and stamping
// are the cache executor's; then the stamped rows are appended to the WAL
// before they reach the branch, and visibility is published.
//
// Two roles:
// - single commit: admits itself through the unresolved-durable gate, appends
//   with the WAL's own durability, applies and publishes at once;
// - group member: covered by the group's gate admission, appends with
//   durability deferred to the group's one covering WAL sync, may hand its
//   rows back through an apply slot for the group to apply, and leaves
//   visibility to publish_commit_group, which the group calls once after the
//   sync and every apply.
//
// Once the record is appended the commit may be durable: any later failure
// (apply, publication) is recorded in the unresolved-durable gate, which then
// refuses mutating commits until recovery or reconciliation resolves it, and
// the call returns DurableButNotVisible. A failed or uncertain append records
// nothing; what follows is the caller's.
//
// The caller holds the durable runtime lock for a single commit, for each
// member call and for publish_commit_group, so allocator, branch, visible
// version and participation are used exclusively; the gate and the guard set
// lock themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/version.h"
#include "storage/commit/commit_allocator.h"
#include "storage/commit/commit_apply_target.h"
#include "storage/commit/commit_batch.h"
#include "storage/commit/commit_branch_registry.h"
#include "storage/commit/commit_config.h"
#include "storage/commit/commit_durable_gate.h"
#include "storage/commit/commit_error.h"
#include "storage/commit/commit_facts.h"
#include "storage/commit/commit_guard.h"
#include "storage/commit/commit_outcome.h"
#include "storage/commit/commit_visibility.h"
#include "storage/commit/commit_wal_appender.h"
#include "storage/format/wal_record.h"
#include "storage/row.h"

namespace morvex::storage::commit {

enum class CommitDurableRole : uint8_t {
  Single,
  GroupMember,
};
std::string_view name(CommitDurableRole role);

// The shared state of one commit group, owned by the group commit and lent to
// each member call and then to publish_commit_group.
struct CommitGroupParticipation {
  std::optional<core::CommitVersion> first_version;  // the first member that appended; set once
  std::optional<CommitFacts> last_allocation;        // the latest member that appended
  core::CommitVersion last_version;                  // the group's visible floor, then the latest member's version
  std::optional<CommitDurability> durability;        // the latest member's mode: Standard or Always

  // A fresh group over the larger of the visible version and the group floor
  // (the highest version an earlier group appended).
  static CommitGroupParticipation begin(core::CommitVersion visible, core::CommitVersion group_floor) {
    CommitGroupParticipation p;
    p.last_version = visible > group_floor ? visible : group_floor;
    return p;
  }

  bool operator==(const CommitGroupParticipation&) const = default;
};

// What publish_commit_group did.
struct CommitGroupPublication {
  enum class Kind : uint8_t {
    NothingToPublish,  // no member appended
    Unchanged,         // the group's last version was already visible
    Advanced,          // the visible version moved from previous to visible
  };
  Kind kind = Kind::NothingToPublish;
  core::CommitVersion previous;
  core::CommitVersion visible;

  bool operator==(const CommitGroupPublication&) const = default;
};
std::string debug_string(const CommitGroupPublication& publication);

// The rows a group member hands back instead of applying them.
using CommitApplySlot = std::optional<std::vector<StorageRow>>;

// A short-lived view over parts the durable runtime owns, assembled for one call.
struct CommitDurableRuntime {
  const CommitRuntimeConfig& config;
  const CommitBranchRegistry& registry;
  const std::shared_ptr<CommitBranchGuardSet>& guards;
  CommitFactAllocator& allocator;
  CommitBranchApplyTarget& branch;
  CommitVisiblePublisher& visible;
  CommitWalAppender& wal;
  const std::shared_ptr<CommitUnresolvedDurableGate>& gate;

  // No participation: the single role, which takes `visible_floor` (the
  // larger of the visible version and the group floor) and no apply slot.
  // With participation: a group member; the floor is ignored, and with an
  // apply slot the rows are moved into it instead of being applied.
  CommitResult<CommitOutcome> execute_with_role(CommitBatch&& batch, std::optional<uint64_t> expected_generation,
                                                CommitGroupParticipation* participation,
                                                std::optional<core::CommitVersion> visible_floor,
                                                CommitApplySlot* apply_slot);
};

// The steps of execute_with_role, exposed for the group commit and for tests.

// The WAL record of a stamped commit; committed_at is the facts' commit instant.
CommitResult<format::wal::WalRecord> build_wal_record(const CommitFacts& facts, std::vector<StorageRow> rows);

// Appends for the role: a group member defers durability to the group's sync;
// a single commit of durability `always` must have been forced.
CommitResult<void> append_record_for_participation(CommitWalAppender& wal, CommitDurableRole role,
                                                   const format::wal::WalRecord& record, bool always,
                                                   const core::BranchId& branch_id,
                                                   core::CommitVersion commit_version);

// A single commit publishes `visibility` (recording an applied-not-visible
// commit on failure); a group member only notes itself in the participation.
CommitResult<void> publish_or_defer_to_group(CommitVisiblePublisher& visible,
                                             CommitGroupParticipation* participation,
                                             CommitUnresolvedDurableGate& gate, const CommitFacts& facts,
                                             CommitDurability durability, const CommitVisibilityFacts& visibility);

// Records an unresolved commit; for a group member the record is widened to
// start at the group's first appended version.
CommitResult<void> record_unresolved_for_participation(const CommitGroupParticipation* participation,
                                                       CommitUnresolvedDurableGate& gate,
                                                       CommitUnresolvedDurable record);

// Makes a group visible after its covering sync and all member applies.
CommitResult<CommitGroupPublication> publish_commit_group(const CommitGroupParticipation& participation,
                                                          CommitVisiblePublisher& visible,
                                                          CommitUnresolvedDurableGate& gate);

}  // namespace morvex::storage::commit
