// The slow half of a background flush, checkpoint, WAL truncation, compaction
// or materialization: runs on a maintenance worker without the runtime lock,
// over the copies and shared handles its selector captured.
#include "storage/lifecycle/durable/background_build.h"

#include <utility>

#include "core/enum_names.h"
#include "storage/lifecycle/checkpoint/checkpoint_collection.h"
#include "storage/lifecycle/durable/runtime.h"
#include "storage/lifecycle/rewrite/abandoned_outputs.h"
#include "storage/lifecycle/rewrite/flush_drain.h"

namespace morvex::storage::lifecycle::durable {

namespace {

using Build = DurableBackgroundMaintenanceBuild;
using Built = DurableBackgroundMaintenanceBuilt;

// Turns captured inputs into a product ready for the publish phases.
// DurableBackgroundMaintenanceBuild::build picks one helper by kind, and that helper consumes its
// inputs, calls the matching prepare, collect or truncate routine and moves the started task into
// the product. Flush, compaction and materialization take their table services, ledger and output
// registry from the handles captured earlier; checkpoint and WAL truncation write no tables here
// and carry no handles. An error from a lower routine returns at once, without a product and so
// without the task.
format::table::TableBlockCodec data_block_codec(const DurableBackgroundTableHandles& handles) {
  return handles.compress_data_blocks ? format::table::TableBlockCodec::Zstd : format::table::TableBlockCodec::None;
}

core::Duration elapsed_since(std::chrono::steady_clock::time_point start) {
  const auto spent = std::chrono::steady_clock::now() - start;
  // A negative count must not reach the unsigned cast, where -1 would become the largest uint64_t;
  // it is reported as zero instead.
  const int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count();
  return core::Duration::from_nanos(nanos > 0 ? static_cast<uint64_t>(nanos) : 0);
}

LifecycleResult<Built> build_flush(Build::Flush inputs) {
  DurableBackgroundTableHandles& handles = inputs.handles;
  MORVEX_ASSIGN_OR_RETURN(
      PreparedDurableFlushDrain prepared,
      prepare_durable_flush_drain_with_budget(inputs.state, handles.publishing_objects, handles.verifying_objects,
                                              inputs.request, &handles.ledger, handles.data_block_bytes,
                                              data_block_codec(handles), handles.in_flight_outputs));
  // The time is read after the preparation has returned, so it covers any wait between selection
  // and the start of the build as well as the table writes.
  return Built{Built::Flush{std::move(inputs.task), inputs.branch_id, std::move(prepared),
                            elapsed_since(inputs.selected_at)}};
}

LifecycleResult<Built> build_checkpoint(Build::Checkpoint inputs) {
  // The task and request are moved out of the inputs here, so the loop below must read the request
  // from the product.
  Built::Checkpoint product{.task = std::move(inputs.task),
                            .request = std::move(inputs.request),
                            .rows = {},
                            .timeline_groups = {},
                            .flush_boundary = std::nullopt,
                            .version_bound = inputs.version_bound,
                            .durable_base = false};
  for (const DurableCheckpointBuildEntry& entry : inputs.entries) {
    // Timeline groups and rows are collected with the same version bound, so both are cut at one
    // version. A branch without a group adds none, but its rows are still collected.
    if (auto group = timeline_group_for_branch(entry.state, inputs.version_bound); group.has_value()) {
      product.timeline_groups.push_back(std::move(*group));
    }
    // Without a set of durable identities, no table counts as covered. Naming the type around the
    // lambda gives both arms of the conditional a common type.
    const CheckpointCoveredTableTest covered =
        entry.covered_tables ? covered_by_identities(entry.covered_tables)
                             : CheckpointCoveredTableTest([](const table::TableIdentity&) { return false; });
    MORVEX_ASSIGN_OR_RETURN(BranchCheckpointCollection collected,
                            branch_checkpoint_collection(entry.state, inputs.version_bound, covered));
    // Only the row elements are moved; the boundary and the durable-base flag of the collection
    // are still read below.
    product.rows.insert(product.rows.end(), std::make_move_iterator(collected.rows.begin()),
                        std::make_move_iterator(collected.rows.end()));
    // Only the seeded branch's boundary is recorded (see checkpoint/checkpoint_durable.h).
    if (entry.state.branch_id() == product.request.branch_id && collected.flush_boundary.has_value() &&
        (!product.flush_boundary.has_value() || *collected.flush_boundary > *product.flush_boundary)) {
      // The larger boundary wins: with 40 held, a reported 25 fails the test above and a 55
      // replaces it.
      product.flush_boundary = collected.flush_boundary;
    }
    // Once true, the flag stays true, whatever later branches report.
    product.durable_base = product.durable_base || collected.durable_base;
  }
  return Built{std::move(product)};
}

// Truncation runs on the captured service copy, and its bound was fixed at selection, so the
// runtime is not consulted again.
LifecycleResult<Built> build_wal_truncation(Build::WalTruncation inputs) {
  MORVEX_ASSIGN_OR_RETURN(LifecycleWalTruncationOutcome outcome,
                          truncate_wal(inputs.wal, inputs.bound, inputs.from_flush_watermark));
  return Built{Built::WalTruncation{std::move(inputs.task), std::move(outcome)}};
}

LifecycleResult<Built> build_compaction(Build::Compaction inputs, std::stop_token stop) {
  DurableBackgroundTableHandles& handles = inputs.handles;
  MORVEX_ASSIGN_OR_RETURN(PreparedDurableCompaction prepared,
                          prepare_durable_compaction_publication(inputs.state, handles.publishing_objects,
                                                                 handles.verifying_objects, inputs.request,
                                                                 &handles.ledger, handles.in_flight_outputs,
                                                                 std::move(stop)));
  // The backend handle travels with the product because remove_abandoned_outputs has no runtime or
  // table service to ask for it.
  return Built{Built::Compaction{std::move(inputs.task), inputs.branch_id, inputs.level,
                                 std::make_unique<PreparedDurableCompaction>(std::move(prepared)),
                                 handles.publishing_objects.backend()}};
}

LifecycleResult<Built> build_materialization(Build::Materialization inputs) {
  DurableBackgroundTableHandles& handles = inputs.handles;
  // The captured build is consumed by this call and must not be used afterwards; the handles are a
  // separate member and stay valid.
  MORVEX_ASSIGN_OR_RETURN(PreparedDurableMaterialization prepared,
                          std::move(inputs.build).build(handles.publishing_objects, handles.verifying_objects,
                                                        &handles.ledger, handles.in_flight_outputs));
  return Built{Built::Materialization{std::move(inputs.task), inputs.branch_id,
                                      std::make_unique<PreparedDurableMaterialization>(std::move(prepared))}};
}

}  // namespace

// The reference to the branch parts lives only for this call. The result holds its own members, so
// a build can use them after the lock is released.
DurableBackgroundTableHandles DurableBackgroundTableHandles::capture(const LifecycleDurableLocalRuntime& runtime) {
  const DurableBranchParts& parts = runtime.branch_parts();
  return DurableBackgroundTableHandles{
      .publishing_objects = parts.table_objects,
      .verifying_objects = parts.table_objects,
      .ledger = parts.ledger,
      .data_block_bytes = runtime.plan().config.data_block_bytes,
      .compress_data_blocks = runtime.plan().config.compress_table_blocks,
      .in_flight_outputs = runtime.in_flight_table_outputs(),
  };
}

void DurableBackgroundMaintenanceBuilt::remove_abandoned_outputs() const {
  const auto* compaction = std::get_if<Compaction>(&product);
  // The pointer is null for the other kinds, and a moved-from product leaves a null prepared.
  // Without a reservation there is no record of which outputs to remove.
  if (compaction == nullptr || compaction->prepared == nullptr || compaction->prepared->output_reservation == nullptr) {
    return;
  }
  // The namespace qualifier is required: inside this member, the plain name would find the member
  // itself.
  lifecycle::remove_abandoned_outputs(*compaction->prepared->output_reservation, compaction->outputs_backend);
}

// The explicit reference return type avoids copying the task. The reference is valid only while
// this build lives and has not been moved from.
const MaintenanceTask& DurableBackgroundMaintenanceBuild::task() const {
  return std::visit([](const auto& inputs) -> const MaintenanceTask& { return inputs.task; }, inputs_);
}

LifecycleResult<DurableBackgroundMaintenanceBuilt> DurableBackgroundMaintenanceBuild::build(
    DurableBackgroundMaintenanceBuild build, std::stop_token stop) {
  // The kind is the variant's index, so the enumerators and the alternatives of Inputs must keep
  // the same order. Compaction is enumerator 3 and alternative 3; if they differed, std::get would
  // throw.
  switch (build.kind()) {
    case Kind::Flush: return build_flush(std::get<Flush>(std::move(build.inputs_)));
    case Kind::Checkpoint: return build_checkpoint(std::get<Checkpoint>(std::move(build.inputs_)));
    case Kind::WalTruncation: return build_wal_truncation(std::get<WalTruncation>(std::move(build.inputs_)));
    case Kind::Compaction: return build_compaction(std::get<Compaction>(std::move(build.inputs_)), std::move(stop));
    case Kind::Materialization: return build_materialization(std::get<Materialization>(std::move(build.inputs_)));
  }
  // No enumerator leads here. A variant left valueless by an exception would: its index,
  // variant_npos, becomes 255 in the uint8_t kind.
  MORVEX_CHECK(false, "unknown background build kind");
  return std::unexpected(LifecycleError::maintenance_task_failed("unknown background build kind"));
}

// A new kind needs a row here as well as a case in build.
constexpr core::EnumName<DurableBackgroundMaintenanceBuild::Kind> kDurableBackgroundMaintenanceBuildKindNames[] = {
    {DurableBackgroundMaintenanceBuild::Kind::Flush, "flush"},
    {DurableBackgroundMaintenanceBuild::Kind::Checkpoint, "checkpoint"},
    {DurableBackgroundMaintenanceBuild::Kind::WalTruncation, "wal_truncation"},
    {DurableBackgroundMaintenanceBuild::Kind::Compaction, "compaction"},
    {DurableBackgroundMaintenanceBuild::Kind::Materialization, "materialization"},
};
std::string_view name(DurableBackgroundMaintenanceBuild::Kind kind) {
  return core::enum_name(kDurableBackgroundMaintenanceBuildKindNames, kind, "unknown");
}

// The visitor compiles only if every product alternative has a member called task.
const MaintenanceTask& DurableBackgroundMaintenanceBuilt::task() const {
  return std::visit([](const auto& built) -> const MaintenanceTask& { return built.task; }, product);
}

}  // namespace morvex::storage::lifecycle::durable
