// Table manifest recovery: staging on copies, applying one loaded manifest,
// and opening and checking each listed table object.
#include "storage/lifecycle/table_manifest/table_manifest_recovery.h"

#include <limits>
#include <utility>

#include "core/saturating.h"
#include "storage/backend/backend_error.h"
#include "storage/branch/branch_inherited_layer.h"
#include "storage/branch/branch_owned_table.h"
#include "storage/branch/branch_table_descriptor.h"
#include "storage/layout.h"
#include "storage/lifecycle/table_manifest/retained_history_facts.h"
#include "storage/lifecycle/table_manifest/table_manifest_publication.h"

namespace morvex::storage::lifecycle {
namespace {

using format::FormatError;
using format::table_manifest::TableManifestLevel;
using format::table_manifest::TableManifestTableBounds;
using format::table_manifest::TableManifestTableRef;
using service::TableObjectReadError;

constexpr uint64_t kLazyReaderBaseBytes = 240;
constexpr uint64_t kLazyIndexEntryBytes = 224;

LifecycleError mismatch(std::string_view reason) { return LifecycleError::table_manifest_recovery_mismatch(reason); }

// How an open of a listed table failed, as the caller classifies it.
LifecycleError open_failure(TableObjectReadError error) {
  using Kind = TableObjectReadError::Kind;
  std::string_view reason;
  bool lower_layer = false;
  switch (error.kind()) {
    case Kind::Backend:
      if (error.backend_error() && error.backend_error()->kind() == backend::BackendErrorKind::NotFound) {
        reason = kManifestTableMissing;
      } else {
        reason = "table manifest listed table object read failed";
        lower_layer = true;
      }
      break;
    case Kind::UnsupportedCapability:
      reason = "table manifest listed table object read failed";
      lower_layer = true;
      break;
    case Kind::Source:
    case Kind::Table: reason = kManifestTableInvalid; break;
    case Kind::FactMismatch: reason = kManifestTableFactsMismatch; break;
  }
  auto source = core::make_error_source(std::move(error));
  if (lower_layer) return LifecycleError::lower_layer(LifecycleLowerLayer::Service, reason, std::move(source));
  return LifecycleError::table_manifest_recovery_mismatch(reason, std::move(source));
}

service::TableObjectFacts expected_facts(const TableManifestTableRef& ref) {
  const auto& facts = ref.facts();
  return service::TableObjectFacts{ref.table_object(), facts.byte_count,          facts.row_count,
                                   facts.commit_range.smallest, facts.commit_range.largest,
                                   facts.data_block_count};
}

// The value rules of a recovered table's facts and of the reference's
// timestamp range; each failure names its field.
LifecycleResult<void> validate_recovered_facts(const table::TableRuntimeFacts& facts,
                                               const TableManifestTableRef& ref) {
  std::optional<std::string_view> field;
  if (facts.byte_count() == 0) {
    field = "byte_count";
  } else if (facts.row_count() == 0) {
    field = "row_count";
  } else if (facts.data_block_count() == 0 || facts.data_block_count() > facts.row_count()) {
    field = "data_block_count";
  } else if (facts.commit_min() > facts.commit_max()) {
    field = "commit_range";
  } else if (const auto& range = ref.facts().timestamp_range; range && range->smallest > range->largest) {
    field = "timestamp_range";
  }
  if (field) return std::unexpected(table_manifest_format_error(FormatError::invalid_value(*field)));
  return {};
}

bool facts_match_reference(const table::TableRuntimeFacts& facts, const TableManifestTableRef& ref) {
  const auto& recorded = ref.facts();
  return facts.byte_count() == recorded.byte_count && facts.row_count() == recorded.row_count &&
         facts.data_block_count() == recorded.data_block_count &&
         facts.commit_min() == recorded.commit_range.smallest && facts.commit_max() == recorded.commit_range.largest;
}

// Opens, checks and records one listed table of level `level`.
LifecycleResult<branch::BranchOwnedTable> recover_table(const core::BranchId& branch_id, uint8_t level,
                                                        const TableManifestTableRef& ref,
                                                        const service::TableObjectService& table_service,
                                                        LifecycleDurableTableCatalog& catalog,
                                                        const StorageBudgetLedger* budget,
                                                        TableManifestRowSplits& row_splits) {
  const service::TableObjectFacts expected = expected_facts(ref);
  auto identity = table::TableIdentity::create(ref.table_identity());
  if (!identity) {
    return std::unexpected(LifecycleError::table_manifest_recovery_mismatch(
        kManifestTableInvalid, core::make_error_source(std::move(identity).error())));
  }
  auto reader = table_service.open_reader(*identity, expected, false, false);
  if (!reader) return std::unexpected(open_failure(std::move(reader).error()));

  if (budget != nullptr) {
    MORVEX_TRY(budget->check_available(StorageBudgetPool::TableReader, table_manifest_recovery_reader_estimate(*reader),
                                       1, "table manifest recovery reader exceeds storage budget"));
  }

  if (row_splits.recovered >= row_splits.entries.size()) {
    return std::unexpected(mismatch("row-split extension is shorter than the recovered table count"));
  }
  const auto split = row_splits.entries[row_splits.recovered];
  ++row_splits.recovered;

  const table::TableRuntimeFacts& facts = reader->facts();
  MORVEX_TRY(validate_recovered_facts(facts, ref));
  if (!facts_match_reference(facts, ref)) return std::unexpected(mismatch(kManifestTableFactsMismatch));
  if (core::saturating_add(split.value_row_count, split.tombstone_row_count) != facts.row_count()) {
    return std::unexpected(mismatch("table row-split counts do not match table object"));
  }

  const auto& bounds = ref.bounds();
  const auto& keys = facts.key_range();
  auto opened_bounds = TableManifestTableBounds::create(bounds.physical_first(), bounds.physical_last(),
                                                        keys.first_key(), keys.last_key());
  if (!opened_bounds) return std::unexpected(table_manifest_format_error(std::move(opened_bounds).error()));
  if (keys.first_key() != bounds.internal_first() || keys.last_key() != bounds.internal_last()) {
    return std::unexpected(mismatch("table manifest bounds do not match table object"));
  }

  MORVEX_TRY(catalog.record_table_with_provenance(ref.table_identity(), expected, ref.table_provenance()));

  auto descriptor = branch::BranchTableDescriptor::create(ref.table_identity(), facts, level);
  if (!descriptor) return std::unexpected(table_manifest_branch_error(std::move(descriptor).error()));
  table::TableSummaryExtras summary;
  if (const auto& range = ref.facts().timestamp_range) {
    summary.min_timestamp = range->smallest;
    summary.max_timestamp = range->largest;
  }
  summary.first_physical_key = bounds.physical_first();
  summary.last_physical_key = bounds.physical_last();
  summary.live_row_count = split.value_row_count;
  summary.tombstone_row_count = split.tombstone_row_count;
  std::optional<branch::BranchMaterializationLayerTag> tag;
  if (ref.table_provenance().kind == TableManifestTableProvenance::Kind::Materialized) {
    tag = branch::BranchMaterializationLayerTag{ref.table_provenance().source_branch_id,
                                                core::CommitVersion(ref.table_provenance().materialization_fork_version)};
  }
  auto owned = branch::BranchOwnedTable::new_with_materialization_layer(branch_id, std::move(*descriptor),
                                                                       std::move(*reader), std::move(summary), tag);
  if (!owned) return std::unexpected(table_manifest_branch_error(std::move(owned).error()));
  return std::move(*owned);
}

}  // namespace

std::string debug_string(const LifecycleAppliedTableManifest& applied) {
  return "LifecycleAppliedTableManifest { manifest_sequence: " + std::to_string(applied.manifest_sequence) +
         ", branch_outcome: " + branch::debug_string(applied.branch_outcome) +
         ", manifest_object: " + debug_string(applied.manifest_object) + " }";
}

uint64_t table_manifest_recovery_reader_estimate(const table::ImmutableTableReader& reader) {
  const table::LazyTableRows* lazy = reader.table_rows().lazy();
  if (lazy == nullptr || lazy->state.metadata == nullptr) return reader.facts().byte_count();
  uint64_t bytes = kLazyReaderBaseBytes;
  for (const auto& entry : lazy->state.metadata->index_entries) {
    bytes = core::saturating_add(bytes, kLazyIndexEntryBytes);
    bytes = core::saturating_add(bytes, entry.first_key_bytes().size());
    bytes = core::saturating_add(bytes, entry.last_key_bytes().size());
  }
  return core::saturating_add(bytes, lazy->state.metadata->filter_block_frame_len);
}

LifecycleResult<branch::BranchLevels> recover_manifest_levels(const core::BranchId& branch_id,
                                                              std::span<const TableManifestLevel> levels,
                                                              const service::TableObjectService& table_service,
                                                              LifecycleDurableTableCatalog& catalog,
                                                              const StorageBudgetLedger* budget,
                                                              TableManifestRowSplits& row_splits) {
  branch::BranchLevels recovered;
  for (const TableManifestLevel& level : levels) {
    const size_t slot = level.level();
    if (recovered.size() <= slot) recovered.resize(slot + 1);
    for (const TableManifestTableRef& ref : level.tables()) {
      MORVEX_ASSIGN_OR_RETURN(branch::BranchOwnedTable table,
                              recover_table(branch_id, level.level(), ref, table_service, catalog, budget, row_splits));
      recovered[slot].push_back(std::move(table));
    }
  }
  return recovered;
}

LifecycleResult<LifecycleAppliedTableManifest> apply_loaded_table_manifest_to_branch(
    branch::BranchLocalState& branch_state, const TableManifest& manifest,
    const service::TableObjectService& table_service, LifecycleDurableTableCatalog& catalog,
    const StorageBudgetLedger* budget) {
  const core::BranchId branch_id = manifest.branch_id();
  if (branch_id != branch_state.branch_id()) {
    return std::unexpected(LifecycleError::recovery_failed("table manifest branch id does not match branch state"));
  }
  auto manifest_object = ObjectLayout::branch_table_manifest(core::to_string(branch_id));
  if (!manifest_object) {
    return std::unexpected(LifecycleError::lower_layer_with(LifecycleLowerLayer::Layout,
                                                            "table manifest object layout failed",
                                                            std::move(manifest_object).error()));
  }
  auto splits = format::table_row_split_extension::decode_table_row_split_extension_section(manifest.extensions());
  if (!splits) return std::unexpected(table_manifest_format_error(std::move(splits).error()));
  TableManifestRowSplits row_splits{std::move(*splits).value_or(
                                        std::vector<format::table_row_split_extension::TableRowSplit>{}),
                                    0};

  MORVEX_ASSIGN_OR_RETURN(
      branch::BranchLevels own_levels,
      recover_manifest_levels(branch_id, manifest.levels(), table_service, catalog, budget, row_splits));

  std::vector<branch::BranchInheritedLayer> layers;
  layers.reserve(manifest.inherited_layers().size());
  for (const auto& layer : manifest.inherited_layers()) {
    const uint64_t before = row_splits.recovered;
    MORVEX_ASSIGN_OR_RETURN(branch::BranchLevels layer_levels,
                            recover_manifest_levels(layer.source_branch_id(), layer.levels(), table_service, catalog,
                                                    budget, row_splits));
    const auto status = branch::inherited_layer_status_from_byte(layer.inherited_layer_status());
    if (!status) {
      return std::unexpected(table_manifest_branch_error(
          branch::branch_error::InvalidInheritedLayer{"table manifest inherited layer status is unknown"}));
    }
    auto created = branch::BranchInheritedLayer::create(
        branch::BranchInheritedLayerDescriptor{layer.source_branch_id(),
                                               core::CommitVersion(layer.inherited_fork_version()),
                                               row_splits.recovered - before, *status},
        std::move(layer_levels));
    if (!created) return std::unexpected(table_manifest_branch_error(std::move(created).error()));
    layers.push_back(std::move(*created));
  }

  if (row_splits.recovered != row_splits.entries.size()) {
    return std::unexpected(mismatch("row-split extension count does not match recovered table count"));
  }

  auto request = branch::BranchTableManifestRecoveryRequest::create(branch_id, std::move(own_levels), std::move(layers));
  if (!request) return std::unexpected(table_manifest_branch_error(std::move(request).error()));

  auto history = RetainedHistoryFacts::from_extension_sections(manifest.extensions());
  if (!history) return std::unexpected(table_manifest_format_error(std::move(history).error()));
  if (history->has_value()) {
    const RetainedHistoryFacts& facts = **history;
    request->retained_history_floor = core::CommitVersion(facts.retained_version);
    request->timestamp_coverage =
        facts.retained_timestamp
            ? branch::BranchTimestampCoverage::retained_from(core::Timestamp(*facts.retained_timestamp))
            : branch::BranchTimestampCoverage::complete_from_birth();
  } else {
    request->retained_history_floor = std::nullopt;
    request->timestamp_coverage = branch::BranchTimestampCoverage::unknown();
  }

  auto installed = branch::install_table_manifest_recovery(branch_state, std::move(*request));
  if (!installed) return std::unexpected(table_manifest_branch_error(std::move(installed).error()));

  MORVEX_TRY(catalog.record_manifest_tables(manifest));
  MORVEX_TRY(catalog.note_manifest_published(branch_id, manifest.manifest_sequence(), manifest_object_names(manifest)));

  return LifecycleAppliedTableManifest{manifest.manifest_sequence(), std::move(*installed),
                                       std::move(*manifest_object)};
}

LifecycleResult<LifecycleTableManifestRecoveryStage> stage_table_manifest_for_branch(
    const branch::BranchLocalState& branch_state, const service::TableManifestService& manifest_service,
    const service::TableObjectService& table_service, const LifecycleDurableTableCatalog& catalog,
    const StorageBudgetLedger* budget) {
  LifecycleTableManifestRecoveryStage stage{branch_state.clone(), std::nullopt, catalog};
  auto loaded = manifest_service.load_current(stage.branch_state.branch_id());
  if (!loaded) return std::unexpected(table_manifest_service_error(std::move(loaded).error()));
  if (!loaded->has_value()) return stage;
  MORVEX_ASSIGN_OR_RETURN(LifecycleAppliedTableManifest applied,
                          apply_loaded_table_manifest_to_branch(stage.branch_state, **loaded, table_service,
                                                                stage.catalog, budget));
  stage.applied = std::move(applied);
  return stage;
}

}  // namespace morvex::storage::lifecycle
