// DurablePublication: the publication of a finished background build:
// the install under the lock, the table manifest reserved for the write the
// caller makes off the lock and the task's finish after it, and what a
// published flush frees (flushes of older rows elsewhere, a flush watermark,
// a WAL truncation). It retries the flush watermark the selection owes.
// Members are in background_publish.cc.
#pragma once

#include <cstdint>
#include <optional>

#include "core/branch.h"
#include "storage/lifecycle/durable/publish_phase.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/lifecycle_maintenance_executor.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/object.h"

namespace morvex::storage::lifecycle::durable {

class LifecycleDurableLocalRuntime;
struct DurableBackgroundMaintenanceBuilt;  // background_build.h

// Borrows the runtime for as long as it lives, under the runtime mutex.
class DurablePublication {
 public:
  explicit DurablePublication(LifecycleDurableLocalRuntime& runtime) : runtime_(runtime) {}

  // Installs a finished build under the lock after re-validating what may
  // have changed meanwhile; new tables come back as a PreparedPublish whose
  // manifest the caller writes off the lock.
  LifecycleResult<DurablePublishPhase> begin_publish_phase(DurableBackgroundMaintenanceBuilt built);

  // Reserves the branch's next table manifest for an installed output; the
  // task is finished here when that cannot be done.
  LifecycleResult<DurablePublishPhase> begin_off_lock_publish(MaintenanceTask task, const core::BranchId& branch_id,
                                                              MaintenanceOutcome outcome, PreparedPublishPost post);

  // Completes the task after the off-lock manifest write.
  // A background manifest write that a clear or delete of its branch
  // overtook: the cleared branch's manifest is published again from its
  // state, a deleted branch's is removed (with its frontier).
  LifecycleResult<void> replace_superseded_manifest(const core::BranchId& branch_id);

  LifecycleResult<MaintenanceOutcome> finish_publish_phase(PreparedPublish prepared,
                                                           LifecycleResult<TableManifestWrite> written);

  // Finishes a task whose build failed (deferred on a raced sweep or a
  // superseded candidate, else failed).
  LifecycleResult<MaintenanceOutcome> finish_background_build_error(const MaintenanceTask& task, LifecycleError error);

  // After a published flush: queues a flush of every other branch whose
  // unflushed rows are older than what the flush wrote, a flush watermark
  // for the visible version (proven over every active branch) and a WAL
  // truncation (errors dropped).
  void reclaim_wal_after_flush(const core::BranchId& flushed_branch, std::optional<uint64_t> flushed_commit_min);

  // Queues a flush-watermark task for the visible version (none before the first commit).
  void enqueue_flush_watermark_at_visible();

  // After a rewrite's manifest is published: the watermark a task could not
  // prove while the rewrite's output was installed but not yet published is
  // tried again on the published tables.
  void retry_owed_flush_watermark();

 private:
  LifecycleDurableLocalRuntime& runtime_;
};

}  // namespace morvex::storage::lifecycle::durable
