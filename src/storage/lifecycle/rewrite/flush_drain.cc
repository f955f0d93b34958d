// The flush drains and the background drain build.
#include "storage/lifecycle/rewrite/flush_drain.h"

#include <algorithm>

#include "core/saturating.h"
#include "storage/lifecycle/rewrite/flush_cache.h"
#include "storage/lifecycle/rewrite/flush_durable_build.h"
#include "storage/lifecycle/rewrite/flush_install.h"
#include "storage/lifecycle/rewrite/rewrite_publication.h"

namespace morvex::storage::lifecycle {

namespace {

// The drain loop, the background build and the background install all call this before anything
// else, so a request for another branch is refused before a state is cloned, flushed or changed.
LifecycleResult<void> check_drain_branch(const branch::BranchLocalState& state, const FlushDrainRequest& request) {
  if (request.branch_id != state.branch_id()) {
    return std::unexpected(LifecycleError::maintenance_task_failed("flush drain branch id must match branch state"));
  }
  return {};
}

// The end of a drain: a memtable left frozen without a failure is a deferral.
void finish_drain(const branch::BranchLocalState& state, FlushDrainOutcome& drain) {
  // Adds one deferral however many memtables are left: three still frozen count as 1 here and as 3
  // in remaining_frozen. After a failure the failed count already accounts for them.
  if (drain.failed == 0 && !state.frozen().empty()) drain.deferred = core::saturating_add(drain.deferred, 1);
  // With 2 frozen at the start and 3 completed this is 1; the comparison keeps the subtraction
  // from wrapping when fewer completed than were frozen.
  drain.extra_flushes = drain.completed > drain.initial_frozen_count ? drain.completed - drain.initial_frozen_count : 0;
  drain.remaining_frozen = state.frozen().size();
}

// Whether the memtable a flush read is still frozen in `state`. An explicit
// flush runs whole under the runtime lock and may take a memtable a
// background build is writing off the lock; that build then has nothing left
// to replace, and its outputs are unreachable objects for the sweep.
bool still_frozen(const branch::BranchLocalState& state, const PreparedDurableFlush& flush) {
  // Matched by identity, not by index: the list is newest first, so a memtable frozen since the
  // build shifts the position of every older one.
  return std::ranges::any_of(state.frozen(),
                             [&](const table::FrozenTable& frozen) { return flush.frozen_identity.names(frozen); });
}

}  // namespace

FlushStep durable_flush_step(const service::TableObjectService& publisher,
                             const service::TableObjectService& reader_service, const StorageBudgetLedger* budget,
                             std::optional<uint32_t> data_block_bytes, format::table::TableBlockCodec codec) {
  return [&publisher, &reader_service, budget, data_block_bytes, codec](
             branch::BranchLocalState& state, const FlushFrozenRequest& request) -> LifecycleResult<FlushFrozenOutcome> {
    MORVEX_ASSIGN_OR_RETURN(auto prepared, prepare_durable_flush_with_budget(state, publisher, reader_service, request,
                                                                             budget, data_block_bytes, codec, nullptr));
    // An outcome with no tables, no report and no error converts to Deferred, so a drain stops
    // here without counting a failure.
    if (!prepared) {
      FlushFrozenOutcome nothing;
      nothing.branch_id = request.branch_id;
      return nothing;
    }
    return install_prepared_durable_flush(state, std::move(*prepared));
  };
}

FlushStep cache_flush_step(const StorageBudgetLedger* budget, std::optional<uint32_t> data_block_bytes) {
  return [budget, data_block_bytes](branch::BranchLocalState& state, const FlushFrozenRequest& request) {
    return flush_cache_branch_with_budget(state, request, budget, data_block_bytes);
  };
}

LifecycleResult<FlushDrainOutcome> flush_branch_drain_with(branch::BranchLocalState& state,
                                                          const FlushDrainRequest& request,
                                                          const FlushStepContext& context) {
  MORVEX_TRY(check_drain_branch(state, request));
  FlushDrainOutcome drain;
  drain.branch_id = request.branch_id;
  // Returns before finish_drain, so an empty branch counts one nothing_to_flush and no deferral.
  if (state.frozen().empty()) {
    drain.nothing_to_flush = 1;
    return drain;
  }
  drain.initial_frozen_count = state.frozen().size();
  // With 2 frozen at the start and an additional limit of 4, at most 6 flushes run, so a list that
  // keeps refilling can't hold the loop forever. The sum saturates because a wrapped limit would
  // end the drain early.
  const uint64_t limit = core::saturating_add(drain.initial_frozen_count, request.additional_flush_limit);
  // n is the number of the current flush, from 1, while flush_request takes the number already
  // done, from 0. The limit is tested at the bottom, so one flush is tried even when the limit is
  // 1.
  for (uint64_t n = 1;; ++n) {
    MORVEX_ASSIGN_OR_RETURN(auto flush_request, request.flush_request(n - 1));
    auto flushed = context.flush(state, flush_request);
    // Leaves the loop rather than the function, so finish_drain still reports what stayed frozen
    // and the flushes done so far stay in the outcome.
    if (!flushed) {
      drain.record_step_error(flushed.error());
      break;
    }
    LifecycleResult<MaintenanceOutcome> converted = flushed->maintenance_outcome();
    // Runs before the recording, so the drain counts what the caller's step returns, not the plain
    // conversion. It also runs for a flush whose outcome carries an error, since only a step error
    // skips it.
    if (context.after_flush) converted = context.after_flush(state, *flushed, std::move(*converted));
    if (!converted) {
      drain.record_step_error(converted.error());
      break;
    }
    // False for anything but a Completed outcome with neither error nor health debt, so the drain
    // doesn't go on to further memtables after a troubled one.
    if (!drain.record_maintenance_outcome(*converted)) break;
    if (state.frozen().empty() || n >= limit) break;
  }
  finish_drain(state, drain);
  return drain;
}

LifecycleResult<PreparedDurableFlushDrain> prepare_durable_flush_drain_with_budget(
    const branch::BranchLocalState& state, const service::TableObjectService& publisher,
    const service::TableObjectService& reader_service, const FlushDrainRequest& request,
    const StorageBudgetLedger* budget, std::optional<uint32_t> data_block_bytes,
    format::table::TableBlockCodec codec, std::shared_ptr<InFlightTableOutputs> in_flight_outputs) {
  MORVEX_TRY(check_drain_branch(state, request));
  PreparedDurableFlushDrain drain;
  drain.request = request;
  // The guard belongs to the drain, so an early error return below destroys both together. Without
  // a registry the guard stays null and the builds reserve no names.
  if (in_flight_outputs != nullptr) {
    drain.in_flight_guard = std::make_shared<InFlightOutputsGuard>(std::move(in_flight_outputs));
  }
  // Each build is installed into this copy to expose the next memtable; the given state is only
  // read and keeps its frozen list.
  branch::BranchLocalState copy = state.clone();
  const uint64_t limit = core::saturating_add(copy.frozen().size(), request.additional_flush_limit);
  // A drain without flushes is a valid result: the install step turns it into "nothing to flush".
  if (copy.frozen().empty()) return drain;
  // Used only for its go-on answer; its counts are dropped, because the real outcome is recorded
  // when the flushes are installed in the live state.
  FlushDrainOutcome scratch;
  for (uint64_t n = 1;; ++n) {
    MORVEX_ASSIGN_OR_RETURN(auto flush_request, request.flush_request(n - 1));
    MORVEX_ASSIGN_OR_RETURN(auto prepared,
                            prepare_durable_flush_with_budget(copy, publisher, reader_service, flush_request, budget,
                                                              data_block_bytes, codec, drain.in_flight_guard.get()));
    if (!prepared) break;
    // The copy advances as the live state will, so the next build reads the next memtable.
    const FlushFrozenOutcome installed = install_prepared_durable_flush(copy, *prepared);
    // The flush is stored before the answer is tested, so one whose trial install did not complete
    // is still handed to the live install, which reports it. Nothing is built after it, as later
    // builds rely on the copy having advanced.
    const bool go_on = scratch.record_maintenance_outcome(installed.maintenance_outcome());
    drain.flushes.push_back(std::move(*prepared));
    if (!go_on || copy.frozen().empty() || n >= limit) break;
  }
  return drain;
}

LifecycleResult<MaintenanceOutcome> install_prepared_durable_flush_drain_with(branch::BranchLocalState& state,
                                                                             PreparedDurableFlushDrain prepared,
                                                                             FlushDrainPublishContext& context) {
  MORVEX_TRY(check_drain_branch(state, prepared.request));
  FlushDrainOutcome drain;
  drain.branch_id = prepared.request.branch_id;
  // Counted on the live state, so it includes memtables frozen after the build, which have no
  // prepared flush here.
  drain.initial_frozen_count = state.frozen().size();
  if (prepared.flushes.empty()) {
    drain.nothing_to_flush = 1;
    return drain.maintenance_outcome();
  }
  uint64_t flushed_elsewhere = 0;
  for (auto& flush : prepared.flushes) {
    // A flush without outputs skips this test and the sweep check and goes straight to the
    // install, whose outcome is recorded like the others.
    if (flush.holds_outputs() && !still_frozen(state, flush)) {
      ++flushed_elsewhere;
      continue;
    }
    if (flush.holds_outputs()) {
      // Has to come before the install: once the memtable is replaced, the branch reads these rows
      // from the objects, and a swept object would leave the table without its data. A refusal
      // leaves this memtable and the later ones frozen.
      const std::vector<ObjectName> names = flush.output_object_names();
      if (auto verified = verify_output_objects_not_swept(names, context.sweep_in_flight_objects, context.objects);
          !verified) {
        drain.record_step_error(verified.error());
        break;
      }
    }
    const FlushFrozenOutcome installed = install_prepared_durable_flush(state, std::move(flush));
    if (installed.install_report) {
      // Carries a catalog error out of the table loop, whose break ends only that loop; the test
      // below then ends the drain.
      std::optional<LifecycleError> recording;
      for (const auto& table : installed.tables) {
        // A table without object facts has no stored object for the catalog to describe.
        if (!table.object_facts) continue;
        auto recorded = context.catalog.record_table_with_provenance(table.table_identity, *table.object_facts,
                                                                     TableManifestTableProvenance::flushed());
        if (!recorded) {
          recording = recorded.error();
          break;
        }
        // Set per table, so it stays true when a later table of the same flush fails to be
        // recorded.
        context.catalog_changed = true;
      }
      if (recording) {
        drain.record_step_error(*recording);
        break;
      }
    }
    if (!drain.record_maintenance_outcome(installed.maintenance_outcome())) break;
  }
  // Every memtable was flushed by someone else: as a drain that found nothing
  // frozen, whatever was frozen since is left for the next one.
  if (flushed_elsewhere == prepared.flushes.size()) {
    // With 2 flushes prepared and both memtables taken elsewhere, finish_drain is skipped, so a
    // memtable frozen meanwhile is not reported as remaining and brings no partial-progress debt.
    drain.nothing_to_flush = 1;
    return drain.maintenance_outcome();
  }
  // Reads the live list, so a memtable frozen since the build makes the drain Deferred even when
  // every prepared flush completed.
  finish_drain(state, drain);
  return drain.maintenance_outcome();
}

}  // namespace morvex::storage::lifecycle
