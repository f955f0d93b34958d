// BranchMaterializer: the mark of an inherited layer, and the install half of
// materializing it: the output tables are proven to hold exactly the prepared
// rows, the layer is streamed again to prove it still yields them, and then,
// on a copy of the state that replaces it only when every step succeeded, the
// tables join the end of level 0 and the layer is dropped. Retries that find
// the work already done (replacement tables present with the layer, or the
// layer gone) end in an outcome instead of a second copy of the rows.
#include "storage/branch/branch_materializer.h"

#include <set>
#include <utility>

#include "storage/branch/branch_key_history.h"
#include "core/saturating.h"
#include "storage/branch/branch_level_zero_install.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_materialization_builder.h"

namespace morvex::storage::branch {

namespace {

using branch_error::InvalidBranchState;
using branch_error::InvalidInheritedLayer;

// Carries a request from its checks through preparation to the install.
// materialize_inherited_layer settles layers that are gone or done, has the builder prepare
// artifacts and open them as tables, and hands both to install_materialization_prepared_output,
// which is public too and so repeats the checks. The install changes a copy through a second
// BranchMaterializer bound to it, then moves the copy over the shared state; marking, by contrast,
// changes the state directly. Layers and their replacement tables are matched by source branch and
// fork version, because an index can point at another layer once one is dropped.
constexpr std::string_view kInstallLayerMustExist = "materialization layer index must exist";
constexpr std::string_view kInstallUnavailable = "unavailable inherited layers cannot be materialized";
constexpr std::string_view kTablesMustMatch = "materialization replacement tables must match prepared output";

struct ReplacementSummary {
  uint64_t rows = 0;
  uint64_t tables = 0;
};

// The own tables tagged with the layer's source identity; none when there are none.
std::optional<ReplacementSummary> existing_materialization_replacement_summary(
    const BranchLevels& levels, const BranchMaterializationLayerTag& source) {
  // The scan covers every level, not just level 0, so a tagged table counts wherever it sits. Sums
  // saturate at the 64-bit maximum instead of wrapping to a small number.
  ReplacementSummary summary;
  for (const auto& level : levels) {
    for (const auto& table : level) {
      if (table.materialization_layer() != source) continue;
      summary.rows = core::saturating_add(summary.rows, table.row_count());
      summary.tables = core::saturating_add(summary.tables, 1);
    }
  }
  // Presence is decided by the number of tables, not of rows, so callers can tell "no earlier
  // attempt left tables" from a count that happens to be zero.
  if (summary.tables == 0) return std::nullopt;
  return summary;
}

// Fills in only the identity fields, the kind and the remaining layer count; the row and table
// counts stay zero for the caller to set. The layer count is an argument because after a drop it
// must be read from the new state.
BranchMaterializationOutcome outcome_for(const BranchMaterializationPreparedOutput& prepared,
                                         BranchMaterializationOutcomeKind kind, uint64_t remaining_layers) {
  BranchMaterializationOutcome outcome;
  outcome.branch_id = prepared.branch_id;
  outcome.source_branch_id = prepared.source_branch_id;
  outcome.fork_version = prepared.fork_version;
  outcome.layer_index = prepared.layer_index;
  outcome.remaining_inherited_layers = remaining_layers;
  outcome.kind = kind;
  return outcome;
}

// Table i must be the table of artifact i: same owner, level 0, tagged with
// the layer, the same facts and, read back through its own cursor, the same
// rows as the artifact's published bytes.
Result<void, BranchRuntimeError> validate_prepared_materialization_replacement_tables(
    const BranchMaterializationPreparedOutput& prepared, const std::vector<BranchOwnedTable>& tables) {
  // Equal sizes come first because the loop pairs the two vectors by index.
  if (tables.size() != prepared.artifacts.size()) return std::unexpected(InvalidInheritedLayer{kTablesMustMatch});
  for (size_t i = 0; i < tables.size(); ++i) {
    const BranchOwnedTable& table = tables[i];
    const table::BuiltTableArtifact& artifact = prepared.artifacts[i];
    if (table.branch_id() != prepared.branch_id || table.level() != 0 ||
        table.materialization_layer() != prepared.expected_source_identity || !(table.facts() == artifact.facts)) {
      return std::unexpected(InvalidInheritedLayer{kTablesMustMatch});
    }
    MORVEX_ASSIGN_OR_RETURN(table::ImmutableTableReader published,
                            table::ImmutableTableReader::open_bytes(artifact.facts.identity(), artifact.bytes,
                                                                    /*skip_bloom_build=*/true,
                                                                    /*deny_full_materialization=*/false));
    MORVEX_ASSIGN_OR_RETURN(table::TableRowSpan expected, published.rows());
    // A cheap count check before the row scan; the scan still has to prove that the cursor really
    // yields that many rows.
    if (table.row_count() != expected.size()) return std::unexpected(InvalidInheritedLayer{kTablesMustMatch});
    size_t next = 0;
    bool mismatch = false;
    MORVEX_TRY(try_for_each_reader_row(table.reader(), [&](const table::TableRow& row) -> Result<void, BranchRuntimeError> {
      // The bound is tested before the index, so a cursor yielding more rows than the artifact
      // holds ends in an error and not in a read past the span.
      if (next >= expected.size() || !(expected[next].row() == row.row())) {
        mismatch = true;
        return std::unexpected(InvalidInheritedLayer{kTablesMustMatch});
      }
      ++next;
      return {};
    }));
    // Catches a cursor that stops early: with 3 expected rows and 2 yielded, every comparison
    // passes but `next` is 2.
    if (mismatch || next != expected.size()) return std::unexpected(InvalidInheritedLayer{kTablesMustMatch});
  }
  return {};
}

// Identities must be unique among the new tables and unused by any table the
// branch owns or reads through any inherited layer.
Result<void, BranchRuntimeError> validate_materialization_output_identities(
    const std::vector<BranchOwnedTable>& tables, const BranchLevels& levels,
    const std::vector<BranchInheritedLayer>& inherited) {
  // New tables are not in the levels yet, so the reachability lookup cannot see a clash between
  // two of them; this set does.
  std::set<std::string_view> seen;
  for (const auto& table : tables) {
    if (!seen.insert(table.identity()).second) {
      return std::unexpected(InvalidInheritedLayer{"materialization output identities must be unique"});
    }
    if (branch_reachable_table_identity_exists(table.identity(), levels, inherited)) {
      return std::unexpected(
          InvalidInheritedLayer{"materialization output identity must not collide with existing reachable table"});
    }
  }
  return {};
}

}  // namespace

BranchMaterializer::BranchMaterializer(BranchLocalState& state) : state_(state), branch_id_(state.branch_id()) {}

// Reads through state_ on each call, so after a copy has been moved into state_ it shows the new
// layers, while references to single layers taken earlier must no longer be used.
const BranchInheritedLayers& BranchMaterializer::layers() const { return state_.inherited_layers(); }

Result<BranchMaterializationMark, BranchRuntimeError> BranchMaterializer::mark_inherited_layer_materializing(
    size_t layer_index) {
  if (layer_index >= layers().size()) return std::unexpected(InvalidInheritedLayer{kInstallLayerMustExist});
  const BranchInheritedLayer& layer = layers().at(layer_index);
  if (layer.status() == BranchInheritedLayerStatus::Unavailable) {
    return std::unexpected(InvalidInheritedLayer{kInstallUnavailable});
  }
  // Only an Available layer is rewritten, which makes a repeated mark harmless: a layer already
  // Materializing or Materialized just gets its handle again.
  if (layer.status() == BranchInheritedLayerStatus::Available) {
    BranchInheritedLayerDescriptor descriptor{layer.source_branch_id(), layer.fork_version(),
                                              level_table_count(layer.owned_levels()),
                                              BranchInheritedLayerStatus::Materializing};
    // The layer is built anew with the same source, fork version and tables; only the status
    // differs. If creation fails, the old layer stays in place.
    MORVEX_ASSIGN_OR_RETURN(BranchInheritedLayer marked,
                            BranchInheritedLayer::create(descriptor, layer.owned_levels()));
    state_.inherited_.replace(layer_index, std::move(marked));
  }
  // Looked up again because the replacement above may have left `layer` referring to the element
  // that was there before.
  const BranchInheritedLayer& current = layers().at(layer_index);
  BranchMaterializationHandle handle{branch_id_, current.source_branch_id(), current.fork_version(), layer_index};
  // Taken after the replacement, so the snapshot describes the branch with the mark already set.
  MORVEX_ASSIGN_OR_RETURN(BranchReachabilitySnapshot snapshot, state_.reachability_snapshot());
  return BranchMaterializationMark{handle, std::move(snapshot)};
}

Result<BranchMaterializationOutcome, BranchRuntimeError> BranchMaterializer::materialize_inherited_layer(
    const BranchMaterializationRequest& request) {
  if (request.branch_id != branch_id_) {
    return std::unexpected(InvalidBranchState{"materialization request branch id must match branch state"});
  }
  // An index past the end may be a repeat of a request that succeeded: with one layer, the first
  // run drops it, and the second finds index 0 with 0 layers.
  if (request.layer_index >= layers().size()) return materialize_absent_layer_retry(request);
  const BranchInheritedLayer& layer = layers().at(request.layer_index);
  const BranchMaterializationLayerTag source{layer.source_branch_id(), layer.fork_version()};
  // Protects against shifted positions: with layers A and B, dropping A leaves B at index 0, and a
  // repeated request for A at index 0 stops here instead of materializing B. A request without
  // both expectations skips this check and takes whatever layer is at the index.
  if (auto expected = request.expected_source_identity(); expected && *expected != source) {
    return std::unexpected(InvalidInheritedLayer{"materialization request source identity must match target layer"});
  }
  switch (layer.status()) {
    case BranchInheritedLayerStatus::Unavailable:
      return std::unexpected(InvalidInheritedLayer{kInstallUnavailable});
    // Nothing is changed here: the layer stays in the list and is included in the remaining count,
    // and the row and table counts are left at zero.
    case BranchInheritedLayerStatus::Materialized: {
      BranchMaterializationOutcome outcome;
      outcome.branch_id = branch_id_;
      outcome.source_branch_id = source.source_branch_id;
      outcome.fork_version = source.fork_version;
      outcome.layer_index = request.layer_index;
      outcome.remaining_inherited_layers = layers().size();
      outcome.kind = BranchMaterializationOutcomeKind::AlreadyMaterialized;
      return outcome;
    }
    case BranchInheritedLayerStatus::Available:
    case BranchInheritedLayerStatus::Materializing: break;
  }
  MORVEX_ASSIGN_OR_RETURN(std::optional<BranchMaterializationPreparedOutput> prepared,
                          BranchMaterializationBuilder(state_).prepare_materialization_output(request));
  // No prepared output is handled like an index past the end: only tagged tables from an earlier
  // attempt can turn it into a success.
  if (!prepared) return materialize_absent_layer_retry(request);
  MORVEX_ASSIGN_OR_RETURN(std::vector<BranchOwnedTable> tables,
                          BranchMaterializationBuilder(state_).materialization_tables_from_artifacts(
                              prepared->layer_index, prepared->expected_source_identity, prepared->artifacts));
  return install_materialization_prepared_output(request, *prepared, std::move(tables));
}

Result<BranchMaterializationOutcome, BranchRuntimeError> BranchMaterializer::install_materialization_prepared_output(
    const BranchMaterializationRequest& request, const BranchMaterializationPreparedOutput& prepared,
    std::vector<BranchOwnedTable> tables) {
  if (request.branch_id != branch_id_) {
    return std::unexpected(InvalidBranchState{"materialization request branch id must match branch state"});
  }
  const auto expected = request.expected_source_identity();
  // Output prepared for one request must not be installed under another. The source is compared
  // only if the request names one; the target layer itself is compared with the prepared source
  // further down in any case.
  if (prepared.branch_id != request.branch_id || prepared.layer_index != request.layer_index ||
      (expected && *expected != prepared.expected_source_identity)) {
    return std::unexpected(InvalidInheritedLayer{"prepared materialization output must match request"});
  }
  // The layers are looked at afresh, since a caller may have prepared the output earlier and the
  // layer may have been dropped in between.
  if (request.layer_index >= layers().size()) return materialize_absent_layer_retry(request);
  const BranchInheritedLayer& layer = layers().at(request.layer_index);
  if (BranchMaterializationLayerTag{layer.source_branch_id(), layer.fork_version()} !=
      prepared.expected_source_identity) {
    return std::unexpected(InvalidInheritedLayer{"prepared materialization source must match target layer"});
  }
  switch (layer.status()) {
    case BranchInheritedLayerStatus::Unavailable:
      return std::unexpected(InvalidInheritedLayer{kInstallUnavailable});
    case BranchInheritedLayerStatus::Materialized:
      return outcome_for(prepared, BranchMaterializationOutcomeKind::AlreadyMaterialized, layers().size());
    case BranchInheritedLayerStatus::Available:
    case BranchInheritedLayerStatus::Materializing: break;
  }
  // The first of two links in the proof: the tables equal the artifacts here, and the stream below
  // is checked against the same artifacts. Together they show that the tables hold what the layer
  // yields now.
  MORVEX_TRY(validate_prepared_materialization_replacement_tables(prepared, tables));
  MORVEX_ASSIGN_OR_RETURN(MaterializedRows verified,
                          BranchMaterializationBuilder(state_).stream_materialization_rows(
                              request.layer_index, MaterializationStreamMode::verify(prepared.artifacts)));
  // Compares all four fields, so a different number of skipped or duplicate rows also stops the
  // install, even when the kept rows and their fingerprint agree.
  if (verified.summary != prepared.summary) {
    return std::unexpected(InvalidInheritedLayer{"materialization candidate changed after output publication"});
  }

  // Every row already sits, identical, in the own tables (an earlier attempt
  // installed them): only the layer is left to drop.
  const auto existing =
      existing_materialization_replacement_summary(state_.levels(), prepared.expected_source_identity);
  // Both conditions matter. Without tagged tables, a layer that yields no rows takes the ordinary
  // path below and ends as Installed; with tagged tables but rows still to add, the new tables
  // must go in as well.
  if (verified.summary.rows == 0 && existing) {
    BranchLocalState copy(state_);
    MORVEX_TRY(BranchMaterializer(copy).remove_inherited_layer_by_source(prepared.expected_source_identity));
    // The copy replaces the state only after the removal succeeded, and the outcome is built
    // afterwards so that layers().size() no longer counts the dropped layer.
    state_ = std::move(copy);
    BranchMaterializationOutcome outcome =
        outcome_for(prepared, BranchMaterializationOutcomeKind::CompletedExisting, layers().size());
    outcome.rows_materialized = existing->rows;
    outcome.rows_skipped_after_fork = verified.summary.rows_skipped_after_fork;
    outcome.duplicate_rows = verified.summary.duplicate_rows;
    outcome.replacement_table_count = existing->tables;
    return outcome;
  }

  // Identities and the table count are saved now because the vector is moved into the install
  // below.
  std::vector<table::TableIdentity> identities;
  identities.reserve(tables.size());
  for (const auto& table : tables) identities.push_back(table.facts().identity());
  const uint64_t new_tables = tables.size();
  BranchLocalState copy(state_);
  BranchMaterializer on_copy(copy);
  // Tables go in before the layer is removed, so the identity check still sees the tables of that
  // layer and refuses a new table that reuses one of their names.
  MORVEX_TRY(on_copy.install_materialization_replacement_tables(std::move(tables)));
  MORVEX_TRY(on_copy.remove_inherited_layer_by_source(prepared.expected_source_identity));
  // The single point where the branch changes. Every step that can return an error is above it, so
  // a failed install leaves both own tables and layers as they were.
  state_ = std::move(copy);
  BranchMaterializationOutcome outcome =
      outcome_for(prepared, BranchMaterializationOutcomeKind::Installed, layers().size());
  outcome.installed_tables = std::move(identities);
  // Totals cover earlier attempts too: if one table with 4096 rows was already there and this run
  // adds one with 904, the outcome reports 5000 rows and 2 replacement tables, but a
  // new_table_count of 1.
  outcome.rows_materialized = core::saturating_add(verified.summary.rows, prepared.existing_replacement_rows);
  outcome.new_table_count = new_tables;
  outcome.rows_skipped_after_fork = prepared.rows_skipped_after_fork;
  outcome.duplicate_rows = prepared.duplicate_rows;
  outcome.replacement_table_count = core::saturating_add(prepared.existing_replacement_tables, new_tables);
  return outcome;
}

// Decides whether a missing layer means finished work or a bad index, and changes nothing. The
// proof of finished work is at least one own table tagged with the expected source, so a request
// without that identity cannot be settled and gets the same error as an index that never existed.
Result<BranchMaterializationOutcome, BranchRuntimeError> BranchMaterializer::materialize_absent_layer_retry(
    const BranchMaterializationRequest& request) const {
  const auto expected = request.expected_source_identity();
  if (!expected) return std::unexpected(InvalidInheritedLayer{kInstallLayerMustExist});
  const auto existing = existing_materialization_replacement_summary(state_.levels(), *expected);
  if (!existing) return std::unexpected(InvalidInheritedLayer{kInstallLayerMustExist});
  BranchMaterializationOutcome outcome;
  outcome.branch_id = request.branch_id;
  outcome.source_branch_id = expected->source_branch_id;
  outcome.fork_version = expected->fork_version;
  outcome.layer_index = request.layer_index;
  outcome.rows_materialized = existing->rows;
  outcome.remaining_inherited_layers = layers().size();
  outcome.replacement_table_count = existing->tables;
  outcome.kind = BranchMaterializationOutcomeKind::AlreadyMaterialized;
  return outcome;
}

Result<void, BranchRuntimeError> BranchMaterializer::install_materialization_replacement_tables(
    std::vector<BranchOwnedTable> tables) {
  MORVEX_TRY(validate_materialization_output_identities(tables, state_.levels(), state_.inherited()));
  // Each table is inserted before the next is checked, so the key check also finds a key shared by
  // two of the new tables. The insert position is read again each time, which keeps their order:
  // with 3 tables in level 0, the new ones land at 3, 4 and so on.
  for (auto& table : tables) {
    MORVEX_TRY(admit_level_zero_table(state_, table));
    MORVEX_TRY(try_for_each_reader_row(
        table.reader(), [&](const table::TableRow& row) -> Result<void, BranchRuntimeError> {
          // A lookup for every row, because an internal key may exist only once among the rows the
          // state holds; the error carries the offending key.
          MORVEX_ASSIGN_OR_RETURN(bool present, state_.contains_internal_key(row.internal_key()));
          if (present) {
            return std::unexpected(table::TableRuntimeError::duplicate_internal_key(row.internal_key().to_vector()));
          }
          return {};
        }));
    // The oldest rows of the branch, so the end of level 0 (newest first).
    state_.layout_.insert(0, state_.levels()[0].size(), std::move(table));
  }
  // Once after the loop is enough, as the facts have to reflect the final set of tables.
  state_.refresh_observed_row_facts();
  return {};
}

Result<void, BranchRuntimeError> BranchMaterializer::remove_inherited_layer_by_source(
    const BranchMaterializationLayerTag& source) {
  // Removes by source and not by index, so the right layer goes whatever its position. A false
  // result means that no layer matched, which is an error and not a silent success.
  if (!state_.inherited_.remove_source(source.source_branch_id, source.fork_version)) {
    return std::unexpected(InvalidInheritedLayer{"materialization source layer must still exist"});
  }
  state_.refresh_observed_row_facts();
  return {};
}

}  // namespace morvex::storage::branch
