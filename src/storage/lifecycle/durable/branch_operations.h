// The branch operations of a durable runtime: create, clear, delete, fork at
// a retained version, and the capture of a branch's read view. Each checks
// that the runtime is open, holds a commit quiesce for its whole run (clear,
// delete and fork), changes the in-memory catalog, makes the change durable
// by replacing whole manifest objects, republishes read views and queues
// follow-up maintenance.
//
// The in-memory change is never rolled back: when a publication fails the
// operation returns its error with the catalog already changed, and the next
// successful publication (of any operation) writes the whole catalog again.
// Side records that recovery can rebuild (the fork's unsealed-slice table
// record, the child's table manifest) never fail the operation: their
// failures become health debts.
//
// Called by the storage API's branch actions and read-view queries with the
// runtime mutex held for the whole call, manifest and object I/O included;
// `runtime` is the durable runtime's own service interface (maintenance
// queue, health recording), called under the same mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "core/version.h"
#include "storage/branch/branch_read_view.h"
#include "storage/lifecycle/branch/branch_lifecycle_catalog.h"
#include "storage/lifecycle/durable/branch_parts.h"
#include "storage/lifecycle/durable/durable_write_admission.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/row.h"

namespace morvex::storage::lifecycle::durable {

inline constexpr std::string_view kPinnedViewBlocksRelease = "pinned view blocks clear/delete release";
inline constexpr std::string_view kForkUnsealedRecordFailed =
    "fork unsealed-slice catalog record failed; recovery falls back to fork rebuild";
inline constexpr std::string_view kForkStaleManifestRemovalFailed =
    "fork child stale table manifest removal failed; recovery may serve a dead generation's provenance";
inline constexpr std::string_view kDeletedManifestRemovalFailed =
    "deleted branch table manifest removal failed; its table objects stay reachable";
inline constexpr std::string_view kForkChildManifestPublishFailed =
    "fork child table manifest publish failed; recovery falls back to fork rebuild";
inline constexpr std::string_view kClearedManifestPublishFailed =
    "cleared branch table manifest publish failed; its old table objects stay reachable";

// Adds the branch (or re-creates a deleted one) and publishes the catalog
// and every view. No quiesce.
LifecycleResult<LifecycleBranchCreated> create_branch(DurableBranchParts& parts, const core::BranchId& branch_id,
                                                      uint64_t generation,
                                                      std::optional<core::CommitVersion> created_at);

// Empties the branch, owes its release plan, publishes both manifests,
// queues the branch's table-object retention and publishes its empty view.
LifecycleResult<LifecycleBranchRemoval> clear_branch(DurableBranchParts& parts, DurableAdmissionRuntime& runtime,
                                                     const core::BranchId& branch_id, uint64_t expected_generation);

// Deletes the branch (refused while a fork child still needs its rows),
// owes its release plan, publishes both manifests, removes its table
// manifest, forgets its manifest frontier, queues its retention and
// withdraws its view. The table manifest goes only once the catalog records
// the deletion durably: until then recovery may still need it, and while it
// is stored the reachability sweep counts every table it names as reachable,
// so a deleted branch's tables would never be reclaimed.
LifecycleResult<LifecycleBranchRemoval> delete_branch(DurableBranchParts& parts, DurableAdmissionRuntime& runtime,
                                                      const core::BranchId& branch_id, uint64_t expected_generation,
                                                      std::optional<core::CommitVersion> deleted_at);

// Forks `source` at `fork_version` into a new child: copy-on-write over the
// source's tables recorded in the durable table catalog (the source's
// unsealed rows at the fork version written into one new table of the
// child), else a materialized copy. Publishes the catalog, the child's table
// manifest (or removes a stale one) and every view.
LifecycleResult<LifecycleForkOutcome> fork_at_retained_version(DurableBranchParts& parts,
                                                               DurableAdmissionRuntime& runtime,
                                                               const core::BranchId& source_branch_id,
                                                               const core::BranchId& child_branch_id,
                                                               uint64_t child_generation,
                                                               core::CommitVersion fork_version,
                                                               core::CommitVersion retained_floor,
                                                               std::optional<core::CommitVersion> created_at);

// A freshly captured read view of the branch; nothing is published.
LifecycleResult<branch::BranchReadView> read_view_for_branch(const DurableBranchParts& parts,
                                                             const core::BranchId& branch_id);

// The identity of the table a fork builds from the source's unsealed rows:
// "fork-<child id>-<fork version>-<row count>-<16 hex digits>", the digits
// FNV-1a 64 over the first row's internal key, 0x1F, the last row's. `rows`
// must not be empty.
std::string fork_unsealed_table_identity(const core::BranchId& child_branch_id, core::CommitVersion fork_version,
                                         const std::vector<StorageRow>& rows);

}  // namespace morvex::storage::lifecycle::durable
