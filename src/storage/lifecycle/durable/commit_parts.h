// DurableCommitParts: the members of a durable local runtime that its commit
// path reads and changes besides the branch parts (the commit configuration
// and allocator, the visible version and the shared cell readers load it
// from, the last appended version, the unresolved-durable gate, the WAL
// service and the per-branch publish flags); and DurableCommitRuntimeHooks,
// the runtime's own services the commit path calls back into. The durable
// runtime owns one DurableCommitParts next to its DurableBranchParts and
// implements the hooks.
//
// Plain data without a lock: every access runs under the runtime mutex, except
// where a member says it is shared (the gate locks itself; the visible cell
// and the WAL's durability watermark are atomics; publish flags are atomics).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "core/branch.h"
#include "core/version.h"
#include "storage/commit/commit_allocator.h"
#include "storage/commit/commit_config.h"
#include "storage/commit/commit_durable_gate.h"
#include "storage/commit/commit_visibility.h"
#include "storage/lifecycle/durable/commit_publish_guard.h"
#include "storage/lifecycle/durable/durable_write_admission.h"
#include "storage/lifecycle/durable/post_commit_cadence.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/service/wal_service.h"

namespace morvex::storage::lifecycle::durable {

// The durable runtime's services that the commit path calls under the
// runtime lock: those of admission, and post-commit maintenance scheduling.
class DurableCommitRuntimeHooks : public DurableAdmissionRuntime {
 public:
  // Queues the maintenance the branch's pressure calls for after a commit;
  // true when a new task was queued.
  virtual LifecycleResult<bool> schedule_post_commit_maintenance_for_branch(const core::BranchId& branch_id) = 0;
  // The same after a commit of the write path; a runtime may skip the
  // evaluation while the branch crossed no threshold since its last one.
  // `state` is the branch's state when the caller holds it (null: looked up).
  virtual LifecycleResult<bool> schedule_post_commit_maintenance_when_due(const core::BranchId& branch_id,
                                                                          const branch::BranchLocalState* /*state*/) {
    return schedule_post_commit_maintenance_for_branch(branch_id);
  }
};

struct DurableCommitParts {
  // Nothing visible or appended beyond `visible`; an empty gate.
  DurableCommitParts(service::WalService wal_in, commit::CommitRuntimeConfig config_in,
                     commit::CommitFactAllocator allocator_in, core::CommitVersion visible_in)
      : config(std::move(config_in)),
        allocator(std::move(allocator_in)),
        visible(visible_in),
        published_visible(std::make_shared<std::atomic<uint64_t>>(visible_in.get())),
        last_appended(visible_in),
        gate(commit::CommitUnresolvedDurableGate::create()),
        wal(std::move(wal_in)) {}

  commit::CommitRuntimeConfig config;
  commit::CommitFactAllocator allocator;
  // The runtime's last visible commit version.
  commit::VisibleVersionTracker visible;
  // The same version for readers outside the runtime lock.
  std::shared_ptr<std::atomic<uint64_t>> published_visible;
  // The highest version a commit group appended.
  core::CommitVersion last_appended;
  std::shared_ptr<commit::CommitUnresolvedDurableGate> gate;
  service::WalService wal;
  BranchPublishFlags publish_flags;
  // When a commit's post-commit maintenance evaluation is due.
  PostCommitCadence post_commit_cadence;

  // --- write groups applied ahead of their visibility ---
  // Per branch, the highest commit version of write-group rows applied to
  // its state. While that is above `visible`, the rows sit in the memtable
  // but their group has not published them (its WAL sync runs off the lock),
  // so a flush must not write them into a table yet. A group that never
  // publishes keeps its branch's flushes deferred until recovery reconciles it.
  std::map<core::BranchId, core::CommitVersion> group_applied_versions;

  // Records `version` as applied to the branch (the higher version stays).
  void note_group_rows_applied(const core::BranchId& branch_id, core::CommitVersion version) {
    auto [it, inserted] = group_applied_versions.try_emplace(branch_id, version);
    if (!inserted && it->second < version) it->second = version;
  }
  // Whether the branch holds write-group rows above the visible version.
  bool group_publish_in_flight(const core::BranchId& branch_id) const {
    auto it = group_applied_versions.find(branch_id);
    return it != group_applied_versions.end() && it->second > visible.current_visible();
  }
};

}  // namespace morvex::storage::lifecycle::durable
