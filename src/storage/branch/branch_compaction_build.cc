// BranchCompactionBuilder: the merge inputs of a planned compaction, the key
// ranges that split it into parallel subcompactions, the grandparent cut
// hints, the output names, the row policy (keep every row, or prune under a
// proof checked against this very state), and the own tables over what a
// build made.
#include "storage/branch/branch_compaction_builder.h"

#include <algorithm>

#include "core/saturating.h"
#include "storage/branch/branch_compaction_install.h"
#include "storage/branch/branch_compaction_planner.h"
#include "storage/branch/branch_compaction_pruning_policy.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/grandparent_cut_hints.h"
#include "storage/branch/keep_all_policy.h"
#include "storage/branch/stoppable_compaction_policy.h"

namespace morvex::storage::branch {

namespace {

using table::TableKeyBounds;
using table::TablePhysicalKeyBound;
using table::TablePhysicalKeyBytes;

constexpr std::string_view kSourceMustExist = "compaction candidate source table must exist";

// What the tables a compaction reads add up to.
struct SourceTotals {
  uint64_t rows = 0;
  uint64_t bytes = 0;
  uint64_t physical_key_bytes = 0;  // estimated from each table's bounding keys
};

// Sizes an output's filter keys the way a flush does, so they are not regrown
// (each regrowth copies them all into fresh pages). Outputs are cut near the
// byte target, so one holds about the target's share of the rows read; the
// share errs high by a quarter, as a reservation only claims address space.
// Hints only: a larger output grows as before.
void size_outputs_for(const SourceTotals& totals, uint64_t target_output_bytes, table::ImmutableTableBuilder& config) {
  // With no rows or no bytes there is no share or average key length to work out, and a division
  // below would be by zero, so the config keeps the expectations it came with.
  if (totals.rows == 0 || totals.bytes == 0) return;
  uint64_t rows = totals.rows;
  // A target of zero, or one no smaller than the input, expects all rows in one output. Otherwise
  // 400 rows in 1000 bytes with a target of 250 give a share of 0.25, so 400 * 0.25 * 1.25 + 1 =
  // 126 rows; the minimum keeps the result from passing the rows read.
  if (target_output_bytes != 0 && target_output_bytes < totals.bytes) {
    const long double share = static_cast<long double>(target_output_bytes) / static_cast<long double>(totals.bytes);
    rows = std::min(totals.rows, static_cast<uint64_t>(static_cast<long double>(totals.rows) * share * 1.25L) + 1);
  }
  config.expected_rows = rows;
  // Average key length times expected rows: 8000 key bytes over 400 rows is 20 a key, so 126 rows
  // give 2521 with the one added.
  config.expected_physical_key_bytes =
      static_cast<uint64_t>(static_cast<long double>(totals.physical_key_bytes) / totals.rows * rows) + 1;
}

}  // namespace

BranchCompactionBuilder::BranchCompactionBuilder(const BranchLocalState& state)
    : state_(state), branch_id_(state.branch_id()) {}

// Opens each table the candidate names as a merge source limited to the same bounds. A table that
// cannot be found fails the call, since merging the rest would lose its rows once the compacted
// tables are removed.
Result<std::vector<BranchTableCompactionSource>, BranchRuntimeError> BranchCompactionBuilder::compaction_sources(
    const BranchCompactionCandidate& candidate, const std::optional<TableKeyBounds>& bounds) const {
  const BranchCompactionPlanner planner(state_);
  std::vector<BranchTableCompactionSource> sources;
  // Runs on across both lists, so no two sources share a position: two inputs take 0 and 1 and the
  // first overlap takes 2.
  size_t position = 0;
  for (const auto* refs : {&candidate.input_refs, &candidate.overlap_refs}) {
    for (const BranchTableRef& ref : *refs) {
      const BranchOwnedTable* table = planner.table_for_candidate_ref(candidate, ref);
      if (table == nullptr) return std::unexpected(invalid_compaction(kSourceMustExist));
      MORVEX_ASSIGN_OR_RETURN(
          BranchTableCompactionSource source,
          BranchTableCompactionSource::create(position, ref.level, ref.index,
                                              std::make_shared<const table::ImmutableTableReader>(table->reader()),
                                              bounds));
      sources.push_back(std::move(source));
      ++position;
    }
  }
  return sources;
}

// Walks the tables in order of last key, adding up bytes, and splits at a table's last key once
// the sum passes the next threshold. Four tables of 100 bytes ending at d, h, m and t, with three
// ranges wanted and a minimum of zero, give a step of 133: the sum 200 passes 133 and splits at h,
// 300 passes 266 and splits at m. The ranges are below h, from h to below m, and from m on.
Result<std::vector<std::optional<TableKeyBounds>>, BranchRuntimeError>
BranchCompactionBuilder::subcompaction_ranges_for_candidate(const BranchCompactionCandidate& candidate,
                                                            uint64_t wanted, uint64_t min_range_bytes) const {
  std::vector<std::optional<TableKeyBounds>> whole{std::nullopt};
  if (wanted <= 1) return whole;
  const BranchCompactionPlanner planner(state_);
  struct Pair {
    TablePhysicalKeyBytes key;
    uint64_t bytes;
  };
  std::vector<Pair> pairs;
  uint64_t total = 0;
  for (const auto* refs : {&candidate.input_refs, &candidate.overlap_refs}) {
    for (const BranchTableRef& ref : *refs) {
      const BranchOwnedTable* table = planner.table_for_candidate_ref(candidate, ref);
      if (table == nullptr) return std::unexpected(invalid_compaction(kSourceMustExist));
      if (table->first_physical_key().bytes().empty() || table->last_physical_key().bytes().empty()) {
        return std::unexpected(invalid_compaction("compaction output table must contain non-empty physical key bounds"));
      }
      pairs.push_back({table->last_physical_key(), table->facts().byte_count()});
      total = core::saturating_add(total, table->facts().byte_count());
    }
  }
  std::ranges::stable_sort(pairs, [](const Pair& a, const Pair& b) { return a.key < b.key; });
  // The count wanted is at least 2 here, so the division is defined. A high minimum makes for
  // fewer ranges: 400 bytes, 4 wanted and a minimum of 150 give a step of 150, not 100. The step
  // is zero only when the total is below the count wanted and no minimum is set; a step as large
  // as the total leaves nothing to split.
  const uint64_t step = std::max(total / wanted, min_range_bytes);
  if (step == 0 || step >= total) return whole;

  std::vector<TablePhysicalKeyBytes> splits;
  uint64_t running = 0;
  uint64_t threshold = step;
  for (const Pair& pair : pairs) {
    // A list of n splits makes n + 1 ranges, so the walk stops one split short of the count
    // wanted.
    if (splits.size() + 1 >= wanted) break;
    running = core::saturating_add(running, pair.bytes);
    if (running <= threshold) continue;
    // A second split at the same key would make an empty range. The threshold stays where it is,
    // so the next table with a different last key can still split; comparing with the last split
    // is enough because the keys are sorted.
    if (!splits.empty() && splits.back() == pair.key) continue;
    splits.push_back(pair.key);
    // Moves by one step however far the sum has run past it. After a first table of 350 bytes with
    // a step of 100 the threshold is only 200, so the next table with a new last key splits too.
    threshold = core::saturating_add(threshold, step);
  }
  if (splits.empty()) return whole;

  std::vector<std::optional<TableKeyBounds>> ranges;
  TablePhysicalKeyBound lower = TablePhysicalKeyBound::unbounded();
  // A split key is excluded above and included below, so neighbouring ranges meet without a gap or
  // an overlap. Since the edges are physical keys, the versions of one key stay together in one
  // range.
  for (const TablePhysicalKeyBytes& split : splits) {
    MORVEX_ASSIGN_OR_RETURN(TableKeyBounds range,
                            TableKeyBounds::physical_range({}, lower, TablePhysicalKeyBound::excluded(split)));
    ranges.emplace_back(std::move(range));
    lower = TablePhysicalKeyBound::included(split);
  }
  MORVEX_ASSIGN_OR_RETURN(TableKeyBounds last,
                          TableKeyBounds::physical_range({}, lower, TablePhysicalKeyBound::unbounded()));
  ranges.emplace_back(std::move(last));
  return ranges;
}

Result<std::optional<table::TableCompactionReport>, BranchRuntimeError>
BranchCompactionBuilder::prepare_branch_compaction_plan_bounded_into(const BranchCompactionRequest& request,
                                                                     const BranchCompactionPlan& plan,
                                                                     const std::optional<TableKeyBounds>& bounds,
                                                                     std::optional<uint64_t> subcompaction_index,
                                                                     table::TableCompactionOutputSink& sink) const {
  using Report = std::optional<table::TableCompactionReport>;
  MORVEX_TRY(validate_branch_compaction_request(request, branch_id_));
  MORVEX_TRY(require_plan_matches_request(request, plan, branch_id_));
  if (!plan.candidate.has_value()) return Report();
  const BranchCompactionCandidate& candidate = *plan.candidate;
  const bool keep_all = request.row_policy == BranchCompactionRowPolicy::KeepAll;
  const BranchCompactionPlanner planner(state_);
  // A promotion moves a table without merging its rows, so a request that wants rows pruned is
  // refused rather than quietly ignored, and a valid one yields no report.
  if (candidate.operation == BranchCompactionOperation::MetadataPromotion) {
    if (!keep_all) return std::unexpected(invalid_compaction("metadata promotion cannot apply row-retention pruning"));
    if (request.pruning_proof.has_value()) {
      return std::unexpected(invalid_compaction("metadata promotion cannot carry a pruning proof"));
    }
    return Report();
  }
  // The plan was made before this call, so its candidate is compared with this state before a
  // merge source is opened.
  MORVEX_TRY(planner.require_candidate_current(candidate));
  MORVEX_ASSIGN_OR_RETURN(std::vector<BranchTableCompactionSource> sources, compaction_sources(candidate, bounds));
  // These point into the sources vector, which must therefore neither grow nor go away until the
  // merge has run.
  std::vector<const table::TableCompactionInput*> inputs;
  inputs.reserve(sources.size());
  for (const auto& source : sources) inputs.push_back(&source);

  table::TableCompactor compactor;
  if (request.filter_bits_per_key.has_value()) compactor.config.filter_bits_per_key = *request.filter_bits_per_key;
  compactor.config.rows_per_block = request.rows_per_block;
  compactor.config.target_data_block_size = request.target_data_block_size;
  compactor.config.keep_rows = request.keep_output_rows;
  compactor.config.codec =
      request.compress_data_blocks ? format::table::TableBlockCodec::Zstd : format::table::TableBlockCodec::None;
  compactor.target_output_bytes = request.target_output_bytes;
  // Counts whole tables even when bounds narrow the run, so a subcompaction may expect more rows
  // than it will see; the totals feed only the size hints.
  SourceTotals totals;
  for (const auto* refs : {&candidate.input_refs, &candidate.overlap_refs}) {
    for (const BranchTableRef& ref : *refs) {
      const BranchOwnedTable* table = planner.table_for_candidate_ref(candidate, ref);
      if (table == nullptr) return std::unexpected(invalid_compaction(kSourceMustExist));
      const uint64_t rows = table->row_count();
      // The mean of the two bounding key lengths stands for the table's keys: lengths 10 and 30
      // give 20, and with 100 rows that adds 2000.
      const uint64_t key_bytes =
          (table->first_physical_key().bytes().size() + table->last_physical_key().bytes().size()) / 2;
      totals.rows = core::saturating_add(totals.rows, rows);
      totals.bytes = core::saturating_add(totals.bytes, table->facts().byte_count());
      totals.physical_key_bytes =
          core::saturating_add(totals.physical_key_bytes, core::saturating_mul(rows, key_bytes));
    }
  }
  size_outputs_for(totals, request.target_output_bytes, compactor.config);
  compactor.max_output_tables = request.max_output_tables;
  MORVEX_ASSIGN_OR_RETURN(
      auto hints, grandparent_cut_hints(state_.levels(), candidate.output_level, request.grandparent_overlap_limit));
  if (hints.has_value()) compactor = std::move(compactor).with_output_cut_hints(std::move(*hints));

  std::string prefix = request.output_identity_prefix;
  // Parallel runs of one plan must not give their outputs the same names. Index 0 and a run
  // without an index use the bare prefix, while index 2 turns p into p-sc2; the longer name is
  // checked because the suffix could make it break the rules for an identity.
  if (subcompaction_index.has_value() && *subcompaction_index != 0) {
    prefix += "-sc" + std::to_string(*subcompaction_index);
    MORVEX_TRY(table::TableIdentity::create(prefix));
  }

  if (keep_all) {
    auto policy = make_keep_all_policy();
    StoppableCompactionPolicy stoppable(policy, request.stop);
    MORVEX_ASSIGN_OR_RETURN(table::TableCompactionReport report,
                            compactor.compact_inputs_into(prefix, inputs, stoppable, sink));
    return Report(std::move(report));
  }
  // Pruning takes rows away for good, so there is no fall back to keeping them: without a proof
  // the build fails before an output reaches the sink.
  if (!request.pruning_proof.has_value()) {
    return std::unexpected(BranchRuntimeError(
        branch_error::InvalidCompaction{BranchCompactionInvalidity::Kind::ProofMissing}));
  }
  // Has to come before the policy is built, which decides on rows by this proof.
  MORVEX_TRY(BranchCompactionPruningProof::validate_for_branch(*request.pruning_proof, state_, candidate,
                                                               request.row_policy));
  BranchCompactionPruningPolicy policy(*request.pruning_proof, request.row_policy);
  StoppableCompactionPolicy stoppable(policy, request.stop);
  MORVEX_ASSIGN_OR_RETURN(table::TableCompactionReport report,
                          compactor.compact_inputs_into(prefix, inputs, stoppable, sink));
  return Report(std::move(report));
}

Result<std::optional<PreparedBranchCompaction>, BranchRuntimeError>
BranchCompactionBuilder::prepare_branch_compaction_plan(const BranchCompactionRequest& request,
                                                        const BranchCompactionPlan& plan) const {
  std::vector<table::BuiltTableArtifact> artifacts;
  // This sink only appends and never reports an error, so outputs stay in build order. If the
  // build fails part way, the local vector goes with the call and takes the outputs collected so
  // far with it.
  table::TableCompactionOutputSink sink = [&](table::BuiltTableArtifact artifact) -> Result<void, table::TableRuntimeError> {
    artifacts.push_back(std::move(artifact));
    return {};
  };
  MORVEX_ASSIGN_OR_RETURN(auto report,
                          prepare_branch_compaction_plan_bounded_into(request, plan, std::nullopt, std::nullopt, sink));
  if (!report.has_value()) return std::optional<PreparedBranchCompaction>();
  return std::optional<PreparedBranchCompaction>(PreparedBranchCompaction{std::move(artifacts), std::move(*report)});
}

// Works on level lists passed in rather than on the state, so the installer can look up its
// outputs in lists it has not published yet. References come back in the order of the identities,
// each with the table's position in that level as its index.
Result<std::vector<BranchTableRef>, BranchRuntimeError> compaction_output_refs_in(const core::BranchId& branch_id,
                                                                                 const BranchLevels& levels,
                                                                                 size_t output_level,
                                                                                 std::span<const std::string> identities) {
  if (output_level >= levels.size()) return std::unexpected(invalid_compaction("compaction output level must exist"));
  const auto& tables = levels[output_level];
  std::vector<BranchTableRef> refs;
  for (const std::string& identity : identities) {
    const auto found = std::ranges::find_if(tables, [&](const BranchOwnedTable& t) { return t.identity() == identity; });
    if (found == tables.end()) return std::unexpected(invalid_compaction("compaction output table must be installed"));
    MORVEX_ASSIGN_OR_RETURN(BranchTableRef ref,
                            branch_table_ref_for_owned(branch_id, *found, static_cast<BranchLevel>(output_level),
                                                       static_cast<uint64_t>(found - tables.begin())));
    refs.push_back(std::move(ref));
  }
  return refs;
}

Result<std::vector<BranchTableRef>, BranchRuntimeError> BranchCompactionBuilder::compaction_output_refs(
    size_t output_level, std::span<const std::string> identities) const {
  return compaction_output_refs_in(branch_id_, state_.levels(), output_level, identities);
}

Result<std::vector<BranchOwnedTable>, BranchRuntimeError> BranchCompactionBuilder::compaction_output_tables(
    std::vector<table::BuiltTableArtifact> artifacts, BranchLevel output_level,
    const std::optional<BranchMaterializationLayerTag>& materialization_layer) const {
  std::vector<BranchOwnedTable> tables;
  tables.reserve(artifacts.size());
  for (table::BuiltTableArtifact& artifact : artifacts) {
    // Only the rows leave the artifact here; its facts are needed again for the descriptor and its
    // summary for the table.
    MORVEX_ASSIGN_OR_RETURN(table::ImmutableTableReader reader,
                            table::ImmutableTableReader::from_validated_rows(artifact.facts, artifact.bytes,
                                                                             std::move(artifact.rows),
                                                                             /*skip_bloom_build=*/false,
                                                                             /*deny_full_materialization=*/false));
    MORVEX_ASSIGN_OR_RETURN(
        BranchTableDescriptor descriptor,
        BranchTableDescriptor::create(artifact.facts.identity().str(), artifact.facts, output_level));
    MORVEX_ASSIGN_OR_RETURN(BranchOwnedTable table,
                            BranchOwnedTable::new_with_materialization_layer(branch_id_, std::move(descriptor),
                                                                             std::move(reader),
                                                                             std::move(artifact.summary),
                                                                             materialization_layer));
    tables.push_back(std::move(table));
  }
  return tables;
}

// Makes a new table value from the old one's reader, facts and summary, with a descriptor for the
// output level. The shape checks matter because nothing is merged: a second input or an overlap
// table would need its rows combined, which this path does not do.
Result<BranchOwnedTable, BranchRuntimeError> BranchCompactionBuilder::promoted_compaction_table(
    const BranchCompactionCandidate& candidate) const {
  if (candidate.operation != BranchCompactionOperation::MetadataPromotion) {
    return std::unexpected(invalid_compaction("metadata promotion candidate must use metadata promotion operation"));
  }
  if (candidate.input_refs.size() != 1 || !candidate.overlap_refs.empty()) {
    return std::unexpected(invalid_compaction("metadata promotion requires one input table and no overlap tables"));
  }
  const BranchTableRef& input = candidate.input_refs.front();
  if (input.level + 1 != candidate.output_level) {
    return std::unexpected(invalid_compaction("metadata promotion must move one level forward"));
  }
  // The planner is gone after this statement while the pointer is used further down, so it must
  // lead into the branch state.
  const BranchOwnedTable* table = BranchCompactionPlanner(state_).table_for_candidate_ref(candidate, input);
  if (table == nullptr) return std::unexpected(invalid_compaction("metadata promotion input table must exist"));
  MORVEX_ASSIGN_OR_RETURN(BranchTableDescriptor descriptor,
                          BranchTableDescriptor::create(table->identity(), table->facts(), candidate.output_level));
  MORVEX_ASSIGN_OR_RETURN(BranchOwnedTable promoted,
                          BranchOwnedTable::new_with_materialization_layer(branch_id_, std::move(descriptor),
                                                                           table->reader(), table->summary(),
                                                                           table->materialization_layer()));
  // The same object one level down: its rows, and so their versions, are unchanged.
  return promoted.with_streamed_versions(table->shared_streamed_versions());
}

}  // namespace morvex::storage::branch
