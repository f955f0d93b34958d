// Building, persisting and recording branch table manifests, on and off the
// runtime lock.
#include "storage/lifecycle/table_manifest/table_manifest_publication.h"

#include <limits>
#include <utility>

#include "storage/lifecycle/recovery_health.h"
#include "storage/lifecycle/table_manifest/retained_history_facts.h"

namespace morvex::storage::lifecycle {

namespace {

using format::FormatError;
using format::table_manifest::TableManifestExtensionSection;
using format::table_manifest::TableManifestInheritedLayer;
using format::table_manifest::TableManifestLevel;
using format::table_manifest::TableManifestRange;
using format::table_manifest::TableManifestTableBounds;
using format::table_manifest::TableManifestTableFacts;
using format::table_manifest::TableManifestTableRef;
using format::table_row_split_extension::TableRowSplit;

constexpr uint64_t kU32Limit = uint64_t{1} << 32;

LifecycleError publication_failed(std::string_view reason) {
  return LifecycleError::table_manifest_publication_failed(reason);
}

LifecycleError invalid_fact(std::string_view field) {
  return table_manifest_format_error(FormatError::invalid_value(field));
}

// The checks of a table's facts a manifest reference must pass, in order.
LifecycleResult<void> validate_reference_facts(const TableManifestTableFacts& facts) {
  if (facts.byte_count == 0) return std::unexpected(invalid_fact("byte_count"));
  if (facts.row_count == 0) return std::unexpected(invalid_fact("row_count"));
  if (facts.data_block_count == 0 || facts.data_block_count > facts.row_count)
    return std::unexpected(invalid_fact("data_block_count"));
  if (facts.commit_range.smallest > facts.commit_range.largest) return std::unexpected(invalid_fact("commit_range"));
  if (facts.timestamp_range && facts.timestamp_range->smallest > facts.timestamp_range->largest)
    return std::unexpected(invalid_fact("timestamp_range"));
  return {};
}

LifecycleResult<TableManifestTableRef> table_reference(const branch::BranchOwnedTable& table, uint64_t order,
                                                       const LifecycleDurableTableCatalog::Tables& tables) {
  const auto found = tables.find(table.identity());
  if (found == tables.end())
    return std::unexpected(
        publication_failed("branch table state contains volatile rewrite output without durable catalog entry"));
  const LifecycleDurableTableCatalogEntry& entry = found->second;
  const table::TableRuntimeFacts& facts = table.facts();
  const service::TableObjectFacts& recorded = entry.object_facts;
  if (entry.table_identity != table.identity() || recorded.byte_count != facts.byte_count() ||
      recorded.row_count != facts.row_count() || recorded.data_block_count != facts.data_block_count() ||
      recorded.commit_min != facts.commit_min() || recorded.commit_max != facts.commit_max())
    return std::unexpected(publication_failed("catalog table object facts do not match reachable table"));

  const table::TableSummaryExtras& summary = table.summary();
  TableManifestTableFacts reference_facts{
      .byte_count = facts.byte_count(),
      .row_count = facts.row_count(),
      .data_block_count = facts.data_block_count(),
      .commit_range = TableManifestRange{facts.commit_min(), facts.commit_max()},
      .timestamp_range = std::nullopt,
  };
  if (summary.min_timestamp.has_value() != summary.max_timestamp.has_value())
    return std::unexpected(invalid_fact("timestamp_range"));
  if (summary.min_timestamp)
    reference_facts.timestamp_range = TableManifestRange{*summary.min_timestamp, *summary.max_timestamp};
  MORVEX_TRY(validate_reference_facts(reference_facts));

  auto bounds = TableManifestTableBounds::create(summary.first_physical_key, summary.last_physical_key,
                                                 facts.key_range().first_key(), facts.key_range().last_key());
  if (!bounds) return std::unexpected(table_manifest_format_error(std::move(bounds).error()));

  if (order >= kU32Limit) return std::unexpected(publication_failed("table order does not fit table manifest"));

  TableManifestTableProvenance provenance = entry.table_provenance;
  if (const auto& tag = table.materialization_layer()) {
    if (tag->fork_version.get() == 0) return std::unexpected(invalid_fact("materialization_fork_version"));
    provenance = TableManifestTableProvenance::materialized(tag->source_branch_id, tag->fork_version.get());
  }

  auto reference = TableManifestTableRef::create(table.identity(), recorded.object, static_cast<uint32_t>(order),
                                                 reference_facts, std::move(*bounds), provenance);
  if (!reference) return std::unexpected(table_manifest_format_error(std::move(reference).error()));
  return std::move(*reference);
}

LifecycleError publish_error_of(service::ManifestServiceError error, bool table_role) {
  const auto* publish = error.source_as<backend::PublishError>();
  const auto kind = publish ? publish->kind() : backend::PublishFailureKind::FailedBeforeVisibility;
  auto source = core::make_error_source(std::move(error));
  if (!table_role) return LifecycleError::table_manifest_publication_failed("manifest service role mismatch", source);
  switch (kind) {
    case backend::PublishFailureKind::Unsupported:
      return LifecycleError::table_manifest_publication_failed("table manifest publish unsupported", source);
    case backend::PublishFailureKind::PreconditionFailed:
      return LifecycleError::table_manifest_publication_failed("table manifest publish precondition failed", source);
    case backend::PublishFailureKind::FailedBeforeVisibility:
      return LifecycleError::table_manifest_publication_failed("table manifest publish failed before visibility",
                                                               source);
    case backend::PublishFailureKind::VisibilityUnknown:
      return LifecycleError::table_manifest_publication_uncertain("table manifest publish visibility unknown", source);
    case backend::PublishFailureKind::VisibleDurabilityUnconfirmed:
      return LifecycleError::table_manifest_publication_uncertain("table manifest publish durability unconfirmed",
                                                                  source);
  }
  return LifecycleError::table_manifest_publication_failed("table manifest publish failed before visibility", source);
}

}  // namespace

Result<std::optional<TableManifestExtensionSection>, FormatError> retained_history_extension_section(
    const branch::BranchLocalState& state) {
  const branch::BranchTimestampCoverage& coverage = state.history().timestamp_coverage();
  if (coverage.kind() != branch::BranchTimestampCoverage::Kind::RetainedFrom) return std::nullopt;
  RetainedHistoryFacts facts{.retained_version = 0, .retained_timestamp = coverage.retained_from_timestamp()->get()};
  if (state.history().retained_history_floor())
    facts.retained_version = state.history().retained_history_floor()->get();
  else if (state.max_commit_version())
    facts.retained_version = state.max_commit_version()->get();
  MORVEX_ASSIGN_OR_RETURN(TableManifestExtensionSection section,
                          TableManifestExtensionSection::optional(std::string(kRetainedHistoryExtensionKind), true,
                                                                  facts.encode_payload()));
  return std::optional<TableManifestExtensionSection>(std::move(section));
}

LifecycleResult<std::vector<TableManifestLevel>> manifest_levels_from_owned(
    const branch::BranchLevels& levels, const LifecycleDurableTableCatalog::Tables& tables,
    std::vector<TableRowSplit>& row_splits) {
  std::vector<TableManifestLevel> out;
  for (size_t level = 0; level < levels.size(); ++level) {
    const std::vector<branch::BranchOwnedTable>& level_tables = levels[level];
    if (level_tables.empty()) continue;
    if (level > std::numeric_limits<uint8_t>::max())
      return std::unexpected(publication_failed("branch level index does not fit table manifest level"));
    std::vector<TableManifestTableRef> references;
    references.reserve(level_tables.size());
    for (size_t k = 0; k < level_tables.size(); ++k) {
      const branch::BranchOwnedTable& table = level_tables[k];
      row_splits.push_back(TableRowSplit{table.summary().live_row_count, table.summary().tombstone_row_count});
      MORVEX_ASSIGN_OR_RETURN(TableManifestTableRef reference, table_reference(table, k, tables));
      references.push_back(std::move(reference));
    }
    auto manifest_level = TableManifestLevel::create(static_cast<uint8_t>(level), std::move(references));
    if (!manifest_level) return std::unexpected(table_manifest_format_error(std::move(manifest_level).error()));
    out.push_back(std::move(*manifest_level));
  }
  return out;
}

LifecycleResult<TableManifest> LifecycleDurableTableCatalog::build_manifest_with_sequence(
    const branch::BranchLocalState& branch_state, uint64_t sequence) const {
  std::vector<TableRowSplit> row_splits;
  MORVEX_ASSIGN_OR_RETURN(std::vector<TableManifestLevel> levels,
                          manifest_levels_from_owned(branch_state.levels(), tables_, row_splits));

  std::vector<TableManifestInheritedLayer> layers;
  const std::vector<branch::BranchInheritedLayer>& inherited = branch_state.inherited();
  layers.reserve(inherited.size());
  for (size_t i = 0; i < inherited.size(); ++i) {
    if (i >= kU32Limit)
      return std::unexpected(publication_failed("inherited layer order does not fit table manifest"));
    const branch::BranchInheritedLayer& layer = inherited[i];
    MORVEX_ASSIGN_OR_RETURN(std::vector<TableManifestLevel> layer_levels,
                            manifest_levels_from_owned(layer.owned_levels(), tables_, row_splits));
    // create() puts the levels in number order.
    auto manifest_layer = TableManifestInheritedLayer::create(
        static_cast<uint32_t>(i), layer.source_branch_id(), std::nullopt, layer.fork_version().get(),
        static_cast<uint8_t>(layer.status()), std::move(layer_levels));
    if (!manifest_layer) return std::unexpected(table_manifest_format_error(std::move(manifest_layer).error()));
    layers.push_back(std::move(*manifest_layer));
  }

  std::vector<TableManifestExtensionSection> sections;
  auto retained = retained_history_extension_section(branch_state);
  if (!retained) return std::unexpected(table_manifest_format_error(std::move(retained).error()));
  if (*retained) sections.push_back(std::move(**retained));
  if (!row_splits.empty()) {
    auto split = format::table_row_split_extension::table_row_split_extension_section(row_splits);
    if (!split) return std::unexpected(table_manifest_format_error(std::move(split).error()));
    sections.push_back(std::move(*split));
  }

  auto manifest = TableManifest::create(branch_state.branch_id(), std::nullopt, sequence, std::move(levels),
                                        std::move(layers), std::move(sections));
  if (!manifest) return std::unexpected(table_manifest_format_error(std::move(manifest).error()));
  return std::move(*manifest);
}

LifecycleResult<TableManifestWrite> persist_reserved_manifest(const service::TableManifestService& manifest_service,
                                                              const core::BranchId& branch_id,
                                                              const TableManifest& manifest,
                                                              const StorageBudgetLedger* budget) {
  if (budget != nullptr) {
    auto encoded = format::table_manifest::encode_table_manifest(manifest);
    if (!encoded) return std::unexpected(table_manifest_format_error(std::move(encoded).error()));
    MORVEX_TRY(budget->check_available(StorageBudgetPool::ManifestCatalog, encoded->size(), 1,
                                       "table manifest exceeds manifest catalog budget"));
  }
  auto written = manifest_service.publish_replace_manifest(branch_id, manifest);
  if (!written) return std::unexpected(table_manifest_service_error(std::move(written).error()));
  return std::move(*written);
}

LifecycleResult<TableManifestWrite> publish_table_manifest_for_branch_with_budget(
    const branch::BranchLocalState& branch_state, const service::TableManifestService& manifest_service,
    LifecycleDurableTableCatalog& catalog, const StorageBudgetLedger* budget) {
  const uint64_t next = catalog.next_manifest_sequence();
  MORVEX_ASSIGN_OR_RETURN(TableManifest manifest, catalog.build_manifest_with_sequence(branch_state, next));
  MORVEX_ASSIGN_OR_RETURN(TableManifestWrite written,
                          persist_reserved_manifest(manifest_service, branch_state.branch_id(), manifest, budget));
  const uint64_t sequence = written.manifest.manifest_sequence();
  if (sequence < catalog.next_manifest_sequence())
    return std::unexpected(publication_failed("table manifest sequence regresses below catalog state"));
  MORVEX_TRY(catalog.record_manifest_tables(written.manifest));
  if (sequence == std::numeric_limits<uint64_t>::max())
    return std::unexpected(publication_failed("table manifest sequence overflow"));
  MORVEX_TRY(catalog.note_manifest_published(branch_state.branch_id(), sequence,
                                             manifest_object_names(written.manifest)));
  return written;
}

// --- publish slots ---

TableManifestPublishGuard::TableManifestPublishGuard(TableManifestPublishGuard&& other) noexcept
    : slots_(std::move(other.slots_)), branch_id_(other.branch_id_) {}

TableManifestPublishGuard& TableManifestPublishGuard::operator=(TableManifestPublishGuard&& other) noexcept {
  if (this != &other) {
    release();
    slots_ = std::move(other.slots_);
    branch_id_ = other.branch_id_;
  }
  return *this;
}

void TableManifestPublishGuard::release() {
  if (slots_) std::exchange(slots_, nullptr)->give_back(branch_id_);
}

std::optional<TableManifestPublishGuard> TableManifestPublishSlots::try_take(const core::BranchId& branch_id) {
  std::lock_guard lock(mutex_);
  if (!taken_.insert(branch_id).second) return std::nullopt;
  return TableManifestPublishGuard(shared_from_this(), branch_id);
}

bool TableManifestPublishSlots::is_taken(const core::BranchId& branch_id) const {
  std::lock_guard lock(mutex_);
  return taken_.contains(branch_id);
}

void TableManifestPublishSlots::give_back(const core::BranchId& branch_id) {
  std::lock_guard lock(mutex_);
  taken_.erase(branch_id);
}

// --- reserve and confirm ---

TableManifestReservation reserve_table_manifest_publication(LifecycleDurableTableCatalog& catalog,
                                                            const core::BranchId& branch_id,
                                                            const branch::BranchLocalState* branch_state,
                                                            const std::shared_ptr<TableManifestPublishSlots>& slots) {
  auto sequence = catalog.reserve_manifest_sequence();
  if (!sequence) return TableManifestReservationFailed{std::move(sequence).error()};
  if (branch_state == nullptr) return TableManifestReservationFailed{LifecycleError::branch_not_found(branch_id)};
  auto manifest = catalog.build_manifest_with_sequence(*branch_state, *sequence);
  if (!manifest) return TableManifestReservationFailed{std::move(manifest).error()};
  std::optional<TableManifestPublishGuard> slot = slots->try_take(branch_id);
  if (!slot) return TableManifestPublishSlotBusy{};
  ManifestObjectNames names = manifest_object_names(*manifest);
  catalog.record_pending_publication(branch_id, names);
  return ReservedTableManifest{branch_id, *sequence, std::move(*manifest), std::move(names), std::move(*slot)};
}

LifecycleResult<TableManifestWrite> confirm_reserved_table_manifest(LifecycleDurableTableCatalog& catalog,
                                                                    ReservedTableManifest reserved,
                                                                    LifecycleResult<TableManifestWrite> persisted) {
  if (persisted) catalog.confirm_reserved_manifest_published(reserved.branch_id, reserved.object_names);
  reserved.slot.release();
  return persisted;
}

// --- outcomes ---

MaintenanceOutcome table_manifest_debt_outcome(MaintenanceOutcome outcome, LifecycleError error) {
  outcome.source_error = std::move(error);
  outcome.status = MaintenanceOutcomeStatus::Completed;
  outcome.reason_class = std::nullopt;
  return std::move(outcome).with_recovery_health(RecoveryHealth::degraded(
      2, {RecoveryFault{.reason = "table manifest publication needs recovery",
                        .branch_id = std::nullopt,
                        .kind = kFaultKindMaintenanceDebt}}));
}

MaintenanceOutcome table_manifest_publish_slot_busy_outcome(MaintenanceTaskKind kind) {
  MaintenanceOutcome outcome = MaintenanceOutcome::deferred(kind, "table manifest publish slot is busy for this branch");
  outcome.retryable = false;
  return outcome;
}

// --- error mappings ---

LifecycleError table_manifest_service_error(service::ManifestServiceError error) {
  using Kind = service::ManifestServiceError::Kind;
  const bool table_role = error.role() == service::ManifestRole::Table;
  const Kind kind = error.kind();
  if (kind == Kind::Publish) return publish_error_of(std::move(error), table_role);
  auto source = core::make_error_source(std::move(error));
  auto reason = [table_role](std::string_view text) {
    return table_role ? text : std::string_view("manifest service role mismatch");
  };
  const auto service = LifecycleLowerLayer::Service;
  switch (kind) {
    case Kind::Layout: return LifecycleError::lower_layer(service, reason("table manifest layout failed"), source);
    case Kind::Missing: return LifecycleError::lower_layer(service, reason("table manifest missing"), source);
    case Kind::Read: return LifecycleError::lower_layer(service, reason("table manifest read failed"), source);
    case Kind::Decode:
      return LifecycleError::table_manifest_recovery_mismatch(reason("table manifest decode failed"), source);
    case Kind::Encode: return LifecycleError::lower_layer(service, reason("table manifest encode failed"), source);
    case Kind::InvalidPublishMetadata:
      return LifecycleError::lower_layer(service, reason("table manifest publish metadata invalid"), source);
    case Kind::InvalidRecoveryFact:
      return LifecycleError::table_manifest_recovery_mismatch(reason("table manifest recovery fact invalid"), source);
    case Kind::List:
    case Kind::Delete:
    case Kind::CodecMismatch:
    case Kind::Publish: break;
  }
  return LifecycleError::lower_layer(service, "manifest service role mismatch", source);
}

LifecycleError table_manifest_format_error(FormatError error) {
  return LifecycleError::lower_layer_with(LifecycleLowerLayer::Format, "table manifest format failed",
                                          std::move(error));
}

LifecycleError table_manifest_branch_error(branch::BranchRuntimeError error) {
  return LifecycleError::table_manifest_branch_install_failed("table manifest branch recovery failed",
                                                              core::make_error_source(std::move(error)));
}

}  // namespace morvex::storage::lifecycle
