// The install half of materializing an inherited layer: the output tables
// are proven to hold exactly the prepared rows, the layer is streamed again
// to prove it still yields them, and then, on a copy of the state that
// replaces it only when every step succeeded, the tables join the end of
// level 0 and the layer is dropped. Retries that find the work already done
// (replacement tables present with the layer, or the layer gone) end in an
// outcome instead of a second copy of the rows.
#include <set>
#include <utility>

#include "storage/branch/branch_key_history.h"
#include "core/saturating.h"
#include "storage/branch/branch_level_zero_install.h"
#include "storage/branch/branch_local_state.h"

namespace morvex::storage::branch {

namespace {

using branch_error::InvalidBranchState;
using branch_error::InvalidInheritedLayer;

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
  ReplacementSummary summary;
  for (const auto& level : levels) {
    for (const auto& table : level) {
      if (table.materialization_layer() != source) continue;
      summary.rows = core::saturating_add(summary.rows, table.row_count());
      summary.tables = core::saturating_add(summary.tables, 1);
    }
  }
  if (summary.tables == 0) return std::nullopt;
  return summary;
}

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
    if (table.row_count() != expected.size()) return std::unexpected(InvalidInheritedLayer{kTablesMustMatch});
    size_t next = 0;
    bool mismatch = false;
    MORVEX_TRY(try_for_each_reader_row(table.reader(), [&](const table::TableRow& row) -> Result<void, BranchRuntimeError> {
      if (next >= expected.size() || !(expected[next].row() == row.row())) {
        mismatch = true;
        return std::unexpected(InvalidInheritedLayer{kTablesMustMatch});
      }
      ++next;
      return {};
    }));
    if (mismatch || next != expected.size()) return std::unexpected(InvalidInheritedLayer{kTablesMustMatch});
  }
  return {};
}

// Identities must be unique among the new tables and unused by any table the
// branch owns or reads through any inherited layer.
Result<void, BranchRuntimeError> validate_materialization_output_identities(
    const std::vector<BranchOwnedTable>& tables, const BranchLevels& levels,
    const std::vector<BranchInheritedLayer>& inherited) {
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

Result<BranchMaterializationOutcome, BranchRuntimeError> BranchLocalState::materialize_inherited_layer(
    const BranchMaterializationRequest& request) {
  if (request.branch_id != branch_id_) {
    return std::unexpected(InvalidBranchState{"materialization request branch id must match branch state"});
  }
  if (request.layer_index >= inherited_.size()) return materialize_absent_layer_retry(request);
  const BranchInheritedLayer& layer = inherited_.at(request.layer_index);
  const BranchMaterializationLayerTag source{layer.source_branch_id(), layer.fork_version()};
  if (auto expected = request.expected_source_identity(); expected && *expected != source) {
    return std::unexpected(InvalidInheritedLayer{"materialization request source identity must match target layer"});
  }
  switch (layer.status()) {
    case BranchInheritedLayerStatus::Unavailable:
      return std::unexpected(InvalidInheritedLayer{kInstallUnavailable});
    case BranchInheritedLayerStatus::Materialized: {
      BranchMaterializationOutcome outcome;
      outcome.branch_id = branch_id_;
      outcome.source_branch_id = source.source_branch_id;
      outcome.fork_version = source.fork_version;
      outcome.layer_index = request.layer_index;
      outcome.remaining_inherited_layers = inherited_.size();
      outcome.kind = BranchMaterializationOutcomeKind::AlreadyMaterialized;
      return outcome;
    }
    case BranchInheritedLayerStatus::Available:
    case BranchInheritedLayerStatus::Materializing: break;
  }
  MORVEX_ASSIGN_OR_RETURN(std::optional<BranchMaterializationPreparedOutput> prepared,
                          prepare_materialization_output(request));
  if (!prepared) return materialize_absent_layer_retry(request);
  MORVEX_ASSIGN_OR_RETURN(std::vector<BranchOwnedTable> tables,
                          materialization_tables_from_artifacts(prepared->layer_index,
                                                                prepared->expected_source_identity,
                                                                prepared->artifacts));
  return install_materialization_prepared_output(request, *prepared, std::move(tables));
}

Result<std::vector<BranchOwnedTable>, BranchRuntimeError> BranchLocalState::materialization_tables_from_artifacts(
    size_t layer_index, BranchMaterializationLayerTag source_identity,
    std::vector<table::BuiltTableArtifact> artifacts) const {
  if (layer_index >= inherited_.size()) return std::unexpected(InvalidInheritedLayer{kInstallLayerMustExist});
  std::vector<BranchOwnedTable> tables;
  tables.reserve(artifacts.size());
  for (auto& artifact : artifacts) {
    const table::TableIdentity identity = artifact.facts.identity();
    table::TableRuntimeFacts facts = artifact.facts;
    table::TableSummaryExtras summary = std::move(artifact.summary);
    MORVEX_ASSIGN_OR_RETURN(table::ImmutableTableReader reader,
                            table::ImmutableTableReader::open_bytes(identity, std::move(artifact).into_bytes(),
                                                                    /*skip_bloom_build=*/false,
                                                                    /*deny_full_materialization=*/false));
    MORVEX_ASSIGN_OR_RETURN(BranchTableDescriptor descriptor,
                            BranchTableDescriptor::create(identity.str(), std::move(facts), /*level=*/0));
    MORVEX_ASSIGN_OR_RETURN(BranchOwnedTable table,
                            BranchOwnedTable::new_with_materialization_layer(
                                branch_id_, std::move(descriptor), std::move(reader), std::move(summary),
                                source_identity));
    tables.push_back(std::move(table));
  }
  return tables;
}

Result<BranchMaterializationOutcome, BranchRuntimeError> BranchLocalState::install_materialization_prepared_output(
    const BranchMaterializationRequest& request, const BranchMaterializationPreparedOutput& prepared,
    std::vector<BranchOwnedTable> tables) {
  if (request.branch_id != branch_id_) {
    return std::unexpected(InvalidBranchState{"materialization request branch id must match branch state"});
  }
  const auto expected = request.expected_source_identity();
  if (prepared.branch_id != request.branch_id || prepared.layer_index != request.layer_index ||
      (expected && *expected != prepared.expected_source_identity)) {
    return std::unexpected(InvalidInheritedLayer{"prepared materialization output must match request"});
  }
  if (request.layer_index >= inherited_.size()) return materialize_absent_layer_retry(request);
  const BranchInheritedLayer& layer = inherited_.at(request.layer_index);
  if (BranchMaterializationLayerTag{layer.source_branch_id(), layer.fork_version()} !=
      prepared.expected_source_identity) {
    return std::unexpected(InvalidInheritedLayer{"prepared materialization source must match target layer"});
  }
  switch (layer.status()) {
    case BranchInheritedLayerStatus::Unavailable:
      return std::unexpected(InvalidInheritedLayer{kInstallUnavailable});
    case BranchInheritedLayerStatus::Materialized:
      return outcome_for(prepared, BranchMaterializationOutcomeKind::AlreadyMaterialized, inherited_.size());
    case BranchInheritedLayerStatus::Available:
    case BranchInheritedLayerStatus::Materializing: break;
  }
  MORVEX_TRY(validate_prepared_materialization_replacement_tables(prepared, tables));
  MORVEX_ASSIGN_OR_RETURN(MaterializedRows verified,
                          stream_materialization_rows(request.layer_index,
                                                      MaterializationStreamMode::verify(prepared.artifacts)));
  if (verified.summary != prepared.summary) {
    return std::unexpected(InvalidInheritedLayer{"materialization candidate changed after output publication"});
  }

  // Every row already sits, identical, in the own tables (an earlier attempt
  // installed them): only the layer is left to drop.
  const auto existing =
      existing_materialization_replacement_summary(layout_.levels(), prepared.expected_source_identity);
  if (verified.summary.rows == 0 && existing) {
    BranchLocalState copy(*this);
    MORVEX_TRY(copy.remove_inherited_layer_by_source(prepared.expected_source_identity));
    *this = std::move(copy);
    BranchMaterializationOutcome outcome =
        outcome_for(prepared, BranchMaterializationOutcomeKind::CompletedExisting, inherited_.size());
    outcome.rows_materialized = existing->rows;
    outcome.rows_skipped_after_fork = verified.summary.rows_skipped_after_fork;
    outcome.duplicate_rows = verified.summary.duplicate_rows;
    outcome.replacement_table_count = existing->tables;
    return outcome;
  }

  std::vector<table::TableIdentity> identities;
  identities.reserve(tables.size());
  for (const auto& table : tables) identities.push_back(table.facts().identity());
  const uint64_t new_tables = tables.size();
  BranchLocalState copy(*this);
  MORVEX_TRY(copy.install_materialization_replacement_tables(std::move(tables)));
  MORVEX_TRY(copy.remove_inherited_layer_by_source(prepared.expected_source_identity));
  *this = std::move(copy);
  BranchMaterializationOutcome outcome =
      outcome_for(prepared, BranchMaterializationOutcomeKind::Installed, inherited_.size());
  outcome.installed_tables = std::move(identities);
  outcome.rows_materialized = core::saturating_add(verified.summary.rows, prepared.existing_replacement_rows);
  outcome.new_table_count = new_tables;
  outcome.rows_skipped_after_fork = prepared.rows_skipped_after_fork;
  outcome.duplicate_rows = prepared.duplicate_rows;
  outcome.replacement_table_count = core::saturating_add(prepared.existing_replacement_tables, new_tables);
  return outcome;
}

Result<BranchMaterializationOutcome, BranchRuntimeError> BranchLocalState::materialize_absent_layer_retry(
    const BranchMaterializationRequest& request) const {
  const auto expected = request.expected_source_identity();
  if (!expected) return std::unexpected(InvalidInheritedLayer{kInstallLayerMustExist});
  const auto existing = existing_materialization_replacement_summary(layout_.levels(), *expected);
  if (!existing) return std::unexpected(InvalidInheritedLayer{kInstallLayerMustExist});
  BranchMaterializationOutcome outcome;
  outcome.branch_id = request.branch_id;
  outcome.source_branch_id = expected->source_branch_id;
  outcome.fork_version = expected->fork_version;
  outcome.layer_index = request.layer_index;
  outcome.rows_materialized = existing->rows;
  outcome.remaining_inherited_layers = inherited_.size();
  outcome.replacement_table_count = existing->tables;
  outcome.kind = BranchMaterializationOutcomeKind::AlreadyMaterialized;
  return outcome;
}

Result<void, BranchRuntimeError> BranchLocalState::install_materialization_replacement_tables(
    std::vector<BranchOwnedTable> tables) {
  MORVEX_TRY(validate_materialization_output_identities(tables, layout_.levels(), inherited_.layers()));
  for (auto& table : tables) {
    MORVEX_TRY(admit_level_zero_table(table));
    MORVEX_TRY(try_for_each_reader_row(
        table.reader(), [&](const table::TableRow& row) -> Result<void, BranchRuntimeError> {
          MORVEX_ASSIGN_OR_RETURN(bool present, contains_internal_key(row.internal_key()));
          if (present) {
            return std::unexpected(table::TableRuntimeError::duplicate_internal_key(row.internal_key().to_vector()));
          }
          return {};
        }));
    // The oldest rows of the branch, so the end of level 0 (newest first).
    layout_.insert(0, layout_.levels()[0].size(), std::move(table));
  }
  refresh_observed_row_facts();
  return {};
}

Result<void, BranchRuntimeError> BranchLocalState::remove_inherited_layer_by_source(
    const BranchMaterializationLayerTag& source) {
  if (!inherited_.remove_source(source.source_branch_id, source.fork_version)) {
    return std::unexpected(InvalidInheritedLayer{"materialization source layer must still exist"});
  }
  refresh_observed_row_facts();
  return {};
}

}  // namespace morvex::storage::branch
