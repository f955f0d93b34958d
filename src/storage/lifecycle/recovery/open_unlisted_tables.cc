// Checking a manifest-less branch's table objects against what recovery
// brought back.
#include "storage/lifecycle/recovery/open_unlisted_tables.h"

#include <algorithm>

#include "storage/backend/backend_error.h"
#include "storage/format/table/immutable_table.h"
#include "storage/layout.h"
#include "storage/lifecycle/recovery/open_table_manifests.h"
#include "storage/service/manifest_service_error.h"
#include "storage/service/table_object_byte_source.h"
#include "storage/table/table_key.h"

namespace morvex::storage::lifecycle::recovery {
namespace open_unlisted_tables {

// Checks that branches left without a recovered manifest did not lose rows with it. For each such
// branch the stored table objects are listed, read and decoded, and their rows are looked up in
// the branch's recovered state; the first row not found ends the open with an error. The row check
// takes the lookup as a callback, so it needs no catalog itself. It must run once all other
// sources are in the branches, since a row still to be replayed would count as lost.
constexpr std::string_view kTableReadFailed = "table manifest listed table object read failed";

// Builds the error around the name the manifest would have. If that name cannot be formed, the
// layout error is returned in its place, so callers get an error to pass on either way.
LifecycleError manifest_missing(const core::BranchId& branch) {
  auto name = ObjectLayout::branch_table_manifest(core::to_string(branch));
  if (!name) {
    return LifecycleError::lower_layer_with(LifecycleLowerLayer::Layout, "table manifest object layout failed",
                                            std::move(name).error());
  }
  return LifecycleError::table_manifest_recovery_mismatch(
      kTableManifestMissing,
      core::make_error_source(service::ManifestServiceError::missing(service::ManifestRole::Table, *name)));
}

// The version at or below which a branch's table rows are not its own: its
// creation, else (a fork) its fork version, else none.
std::optional<core::CommitVersion> own_rows_floor(const LifecycleBranchDescriptor& descriptor) {
  // The creation version wins when a fork has both: created at 25 from fork version 20, its floor
  // is 25.
  if (descriptor.created_at) return descriptor.created_at;
  if (descriptor.fork_origin) return descriptor.fork_origin->fork_version;
  return std::nullopt;
}

}  // namespace open_unlisted_tables

LifecycleResult<std::vector<ObjectName>> list_branch_table_objects(const service::TableObjectService& tables,
                                                                   const core::BranchId& branch) {
  const std::string branch_text = core::to_string(branch);
  auto prefix = object_prefix({family_word(ObjectFamily::Tables), branch_text});
  if (!prefix) {
    return std::unexpected(LifecycleError::lower_layer_with(LifecycleLowerLayer::Layout,
                                                            "table manifest object layout failed",
                                                            std::move(prefix).error()));
  }
  auto listed = tables.backend().list_prefix(*prefix);
  if (!listed) {
    return std::unexpected(LifecycleError::lower_layer_with(
        LifecycleLowerLayer::Service, kTableManifestEnumerationFailed,
        service::TableObjectServiceError::list(*prefix, std::move(listed).error())));
  }
  std::vector<ObjectName> objects;
  for (ObjectName& name : *listed) {
    auto shape = ObjectLayout::classify_table_object(name);
    // Names that fail to classify and names that classify as nothing are both passed over, as is
    // any object that is not table data, such as the manifest.
    if (!shape || !shape->has_value() || (*shape)->kind != TableObjectShape::Kind::TableData) continue;
    // Comparing the branch part of the name keeps the result independent of how the backend
    // matches a prefix.
    if ((*shape)->branch != branch_text) continue;
    objects.push_back(std::move(name));
  }
  // With a fixed order, which damaged table is met first does not depend on the backend's listing
  // order.
  std::sort(objects.begin(), objects.end());
  return objects;
}

LifecycleResult<void> require_unlisted_table_rows_recovered(const service::TableObjectService& tables,
                                                            const core::BranchId& branch,
                                                            std::span<const ObjectName> objects,
                                                            std::optional<core::CommitVersion> floor,
                                                            const RecoveredRowTest& recovered) {
  for (const ObjectName& name : objects) {
    auto bytes = tables.backend().read_object(name);
    if (!bytes) {
      // The listing and the read are separate steps, so an object may vanish between them; only
      // that case is tolerated.
      if (bytes.error().kind() == backend::BackendErrorKind::NotFound) continue;
      return std::unexpected(LifecycleError::lower_layer_with(
          LifecycleLowerLayer::Service, open_unlisted_tables::kTableReadFailed,
          service::TableObjectReadError::backend(name, std::move(bytes).error())));
    }
    // Published tables decode whole: one that does not is damage whose rows
    // cannot be accounted for.
    auto table = format::table::decode_immutable_table(*bytes);
    // Reported like a missing row: without decoding, it is unknown which rows would have to be
    // found.
    if (!table) return std::unexpected(open_unlisted_tables::manifest_missing(branch));
    for (const StorageRow& row : table->rows) {
      if (row.physical_key.storage_space() == StorageSpaceId::timeline()) continue;
      // With a floor of 25, a row at 25 is skipped and one at 26 must be found. Without a floor,
      // each row outside the timeline space is checked.
      if (floor && row.commit_version <= *floor) continue;
      // A lookup that fails returns its own error; only a clear "not found" becomes the missing
      // manifest error.
      MORVEX_ASSIGN_OR_RETURN(const bool found, recovered(row));
      if (!found) return std::unexpected(open_unlisted_tables::manifest_missing(branch));
    }
  }
  return {};
}

LifecycleResult<void> require_unlisted_tables_recovered(const service::TableObjectService& tables,
                                                        const LifecycleDurableTableCatalog& table_catalog,
                                                        const LifecycleBranchCatalog& catalog,
                                                        const core::BranchId& seed_branch_id) {
  for (const LifecycleBranchDescriptor& descriptor : catalog.list_branches(false)) {
    const core::BranchId& branch_id = descriptor.branch_id;
    // Being in the published frontier means a manifest was recovered, so the costly reading of
    // whole tables is limited to branches without one.
    if (branch_id == seed_branch_id || table_catalog.published_frontier().contains(branch_id)) continue;
    MORVEX_ASSIGN_OR_RETURN(const std::vector<ObjectName> own, list_branch_table_objects(tables, branch_id));
    // No stored tables means nothing a lost manifest could have covered, as for a branch that has
    // never flushed.
    if (own.empty()) continue;
    MORVEX_ASSIGN_OR_RETURN(const branch::BranchLocalState* state, catalog.branch_state(branch_id));
    // The lookup goes by the internal key built from the row; the stored value is not compared.
    // The captured state pointer is used only within this iteration.
    const RecoveredRowTest held = [state](const StorageRow& row) -> LifecycleResult<bool> {
      auto contains = state->contains_internal_key(table::TableInternalKeyBytes::from_row(row));
      if (!contains) return std::unexpected(LifecycleError::branch_runtime_failed(std::move(contains).error()));
      return *contains;
    };
    MORVEX_TRY(require_unlisted_table_rows_recovered(tables, branch_id, own,
                                                     open_unlisted_tables::own_rows_floor(descriptor), held));
  }
  return {};
}

}  // namespace morvex::storage::lifecycle::recovery
