// Range builds of a durable compaction and the parallel subcompaction fold.
#include "storage/lifecycle/rewrite/compaction_durable_ranges.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "storage/branch/branch_compaction_builder.h"
#include "storage/table/table_compactor.h"

namespace morvex::storage::lifecycle {

namespace {

using RangeResult = LifecycleResult<std::optional<BuiltCompactionOutputs>>;

// A success holding an empty optional, which callers must tell apart from an error: the fold skips
// it, while an error fails the whole build.
RangeResult nothing_built() { return std::optional<BuiltCompactionOutputs>(); }

// One range behind a catch-all: a worker that ends abnormally reports it for
// its own range and leaves the other workers alone.
RangeResult guarded_range_build(const branch::BranchLocalState& state, const branch::BranchCompactionRequest& request,
                                const branch::BranchCompactionPlan& plan,
                                const service::TableObjectService& publishing_objects,
                                const service::TableObjectService& verifying_objects,
                                const StorageBudgetLedger* budget, uint64_t index,
                                const std::optional<table::TableKeyBounds>& range, InFlightOutputsGuard* reservation) {
  // An exception that leaves a thread's function ends the process through std::terminate, so it
  // has to become a result here.
  try {
    return build_range_with_publishing_sink(state, request, plan, publishing_objects, verifying_objects, budget, index,
                                            range, reservation);
  } catch (...) {
    return std::unexpected(LifecycleError::rewrite_publication_failed("subcompaction build thread panicked"));
  }
}

}  // namespace

// Depends on the candidate alone, so every output of every range gets the same layer.
std::optional<RewriteLayerProvenance> compaction_layer_provenance(const branch::BranchCompactionCandidate& candidate) {
  return branch::compaction_output_materialization_source(candidate);
}

// The builder drives the work: it calls the sink for each table it cuts, and the sink publishes
// that table before the builder goes on. Outputs therefore collect in the order they were cut, and
// a sink error ends the build.
LifecycleResult<std::optional<BuiltCompactionOutputs>> build_range_with_publishing_sink(
    const branch::BranchLocalState& state, const branch::BranchCompactionRequest& request,
    const branch::BranchCompactionPlan& plan, const service::TableObjectService& publishing_objects,
    const service::TableObjectService& verifying_objects, const StorageBudgetLedger* budget,
    uint64_t subcompaction_index, const std::optional<table::TableKeyBounds>& range,
    InFlightOutputsGuard* reservation) {
  if (!plan.candidate.has_value() ||
      plan.candidate->operation == branch::BranchCompactionOperation::MetadataPromotion) {
    return nothing_built();
  }
  const branch::BranchCompactionCandidate& candidate = *plan.candidate;
  std::vector<PublishedRewriteOutput> outputs;
  // The sink can return only a TableRuntimeError, so the full lifecycle error is kept here while a
  // plain marker travels back through the builder.
  std::optional<LifecycleError> recorded;
  table::TableCompactionOutputSink sink =
      [&](table::BuiltTableArtifact artifact) -> Result<void, table::TableRuntimeError> {
    auto published = publish_rewrite_artifact(state.branch_id(), candidate.output_level, publishing_objects,
                                              verifying_objects, std::move(artifact),
                                              compaction_layer_provenance(candidate), budget, reservation);
    if (!published) {
      recorded = std::move(published).error();
      return std::unexpected(table::TableRuntimeError::output_sink_failed());
    }
    // Reached only after a successful publish, so on failure the list names just the tables that
    // were published.
    outputs.push_back(std::move(*published));
    return {};
  };
  // Each output is published and reopened lazily: the build keeps no copy of its rows.
  branch::BranchCompactionRequest lazy_outputs = request;
  // Set on a copy because the workers share the request by reference.
  lazy_outputs.keep_output_rows = false;
  auto report = branch::BranchCompactionBuilder(state).prepare_branch_compaction_plan_bounded_into(
      lazy_outputs, plan, range, subcompaction_index, sink);
  if (!report) {
    // A recorded error means the report holds only the sink's marker, so the recorded cause wins.
    // Otherwise the builder itself failed and its own error is wrapped.
    LifecycleError error = recorded.has_value() ? std::move(*recorded)
                                                : LifecycleError::branch_runtime_failed(std::move(report).error());
    return std::unexpected(partial_publish_error(outputs, std::move(error)));
  }
  // The report has two layers: the outer one tells failure from success, the inner one tells
  // whether the builder had anything to build.
  if (!report->has_value()) return nothing_built();
  return std::optional<BuiltCompactionOutputs>(BuiltCompactionOutputs{std::move(outputs), std::move(**report)});
}

LifecycleResult<std::optional<BuiltCompactionOutputs>> build_compaction_ranges(
    const branch::BranchLocalState& state, const branch::BranchCompactionRequest& request,
    const branch::BranchCompactionPlan& plan, const service::TableObjectService& publishing_objects,
    const service::TableObjectService& verifying_objects, const StorageBudgetLedger* budget,
    std::span<const std::optional<table::TableKeyBounds>> ranges, InFlightOutputsGuard* reservation) {
  // A single range needs neither a thread nor the fold below, so its result is returned as it is.
  if (ranges.size() <= 1) {
    const std::optional<table::TableKeyBounds> whole =
        ranges.empty() ? std::optional<table::TableKeyBounds>() : ranges.front();
    return build_range_with_publishing_sink(state, request, plan, publishing_objects, verifying_objects, budget, 0,
                                            whole, reservation);
  }

  // One slot per range, written only by its own worker and read after the join.
  std::vector<std::optional<RangeResult>> results(ranges.size());
  // Touched only by the calling thread, so it needs no lock.
  std::vector<size_t> not_started;
  {
    // Declared in an inner scope and after results, so the joins come before any slot is read or
    // destroyed, even when an exception leaves the block.
    std::vector<std::jthread> workers;
    // With room reserved up front, emplace_back does not reallocate while threads are being
    // started.
    workers.reserve(ranges.size());
    for (size_t i = 0; i < ranges.size(); ++i) {
      // The index is captured by value because the loop goes on changing it. The rest can be
      // captured by reference, since the workers are joined before those objects go away.
      auto work = [&, i] {
        results[i] = guarded_range_build(state, request, plan, publishing_objects, verifying_objects, budget, i,
                                         ranges[i], reservation);
      };
      try {
        workers.emplace_back(work);
      } catch (const std::system_error&) {
        // No thread to be had: this range is built on the calling thread once
        // the workers are joined, so it never runs beside them unbounded.
        not_started.push_back(i);
      }
    }
  }  // the jthreads join here, in range order
  // Each late range keeps its own index and slot. If range 2 of 4 gets no thread, ranges 0, 1 and
  // 3 finish first, then 2 is built and still folds in third place.
  for (const size_t i : not_started) {
    results[i] = guarded_range_build(state, request, plan, publishing_objects, verifying_objects, budget, i, ranges[i],
                                     reservation);
  }

  std::optional<LifecycleError> kept;
  std::optional<BuiltCompactionOutputs> combined;
  std::vector<PublishedRewriteOutput> all_outputs;
  // Walks the slots by index, not by finishing time, which gives the outputs their range order and
  // makes the reported error the first by position.
  for (auto& slot : results) {
    // An empty slot counts as a failure. Treating it as nothing built would silently drop the rows
    // of that range.
    RangeResult result = slot.has_value()
                             ? std::move(*slot)
                             : RangeResult(std::unexpected(
                                   LifecycleError::rewrite_publication_failed("subcompaction build thread panicked")));
    if (!result) {
      // Later errors are dropped, but the loop goes on to collect what the other ranges published.
      // If range 0 publishes 2 tables, range 1 fails and range 2 publishes 3, all_outputs ends
      // with 5 and the error of range 1 is kept.
      if (!kept.has_value()) kept = std::move(result).error();
      continue;
    }
    if (!result->has_value()) continue;
    BuiltCompactionOutputs& built = **result;
    for (auto& output : built.outputs) all_outputs.push_back(std::move(output));
    if (!combined.has_value()) {
      // The first report becomes the base that later ones are added to. The outputs stay empty
      // here and are moved in once, after the loop.
      combined = BuiltCompactionOutputs{{}, std::move(built.report)};
    } else {
      combined->report.accumulate(built.report);
    }
  }
  // One failed range fails the whole build, because the outputs of the others would cover only
  // part of the candidate.
  if (kept.has_value()) return std::unexpected(partial_publish_error(all_outputs, std::move(*kept)));
  if (!combined.has_value()) return nothing_built();
  combined->outputs = std::move(all_outputs);
  return combined;
}

}  // namespace morvex::storage::lifecycle
