/*
 * Produces the `ControlPlane` of a database, either by writing the first control rows or by
 * reading stored ones back. `seed` builds the catalog from the record it has just committed,
 * without reading it again. `load` goes from rows that stand alone to rows that refer to others,
 * and stops at the first error. It can also write: unfinished branch operations are repaired
 * midway, before the catalog rows they may change are read. Both paths share the row encoding of
 * control_records and address the same control storage branch.
 */
#include "engine/control/control_bootstrap.h"

#include "engine/branch/branch_identity.h"
#include "engine/control/branch_intents.h"
#include "engine/control/control_records.h"
#include "engine/control/space_catalog.h"
#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/row_key.h"

namespace morvex::engine::control {

namespace {

using branch::BranchCatalog;
using branch::BranchCatalogRecord;
using branch::BranchName;
using diagnostics::EngineError;
using diagnostics::EngineResult;
using persistence::RowClass;

// Returning `std::unexpected` lets one helper serve functions with different result types, since
// it converts to any `EngineResult`.
std::unexpected<EngineError> bootstrap_failure(std::string_view code, std::string_view message) {
  return std::unexpected(EngineError::build(code, std::string(message)));
}

persistence::RowMutation control_put(RowClass row_class, std::vector<uint8_t> key, std::vector<uint8_t> value) {
  return persistence::RowPut{persistence::RowAddress{std::move(key), branch::control_storage_branch_id(), row_class},
                             std::move(value)};
}

EngineResult<ControlPlane> seed(persistence::StoragePersistence& persistence,
                                const std::optional<BranchName>& requested_default) {
  // Without a requested name the database is given a default branch called `default`. The choice
  // is persisted below, and later opens are held to it.
  BranchName default_name = requested_default ? *requested_default : BranchName::create("default").value();
  // Both storage branches are ensured ahead of the commits that put rows into them: the control
  // rows go to the first, the space rows to the second.
  MORVEX_TRY(persistence.ensure_branch_created(branch::control_storage_branch_id(), 1));
  BranchCatalogRecord record = BranchCatalogRecord::root(default_name, 1);
  MORVEX_TRY(persistence.ensure_branch_created(record.storage_branch_id, 1));

  std::vector<BranchName> names = {default_name};
  // The two indexes are encoded outside the row list because `encode_name_index` can fail, and its
  // error has to be returned before anything is committed.
  MORVEX_ASSIGN_OR_RETURN(auto branch_index, encode_name_index(kBranchIndexFamily, names));
  MORVEX_ASSIGN_OR_RETURN(auto pending_index, encode_name_index(kPendingIndexFamily, {}));
  std::vector<persistence::RowMutation> rows = {
      control_put(RowClass::Identity, persistence::database_identity_key(), encode_database_identity(1)),
      control_put(RowClass::Identity, persistence::local_instance_identity_key(), encode_local_instance_identity(1)),
      control_put(RowClass::Registry, persistence::storage_registry_key(), encode_storage_registry()),
      control_put(RowClass::Registry, persistence::capability_registry_key(), encode_capability_registry()),
      control_put(RowClass::Registry, persistence::migration_registry_key(), encode_migration_registry()),
      control_put(RowClass::BranchControl, persistence::branch_index_key(), std::move(branch_index)),
      control_put(RowClass::BranchControl, persistence::branch_default_key(), encode_default_branch(default_name)),
      control_put(RowClass::BranchControl, persistence::branch_pending_index_key(), std::move(pending_index)),
      control_put(RowClass::BranchControl, persistence::branch_catalog_key(default_name.as_str()),
                  encode_branch_record(record)),
  };
  // Space rows are committed before the control rows that name the branch. `load` requires valid
  // space rows for an active branch, so the control rows must not become visible ahead of them.
  MORVEX_TRY(seed_required_space_rows(persistence, record));
  MORVEX_TRY(persistence.commit(
      persistence::CommitPlan{std::nullopt, std::move(rows), branch::control_storage_branch_id()}));
  BranchCatalog catalog;
  // The record is moved only now, after its encoding and the space rows have used it. The name is
  // copied into the catalog here because the next line moves it into the control plane.
  catalog.emplace(default_name, std::move(record));
  return ControlPlane(std::move(default_name), std::move(catalog));
}

EngineResult<ControlPlane> load(persistence::StoragePersistence& persistence,
                                const std::optional<BranchName>& requested_default) {
  // For the identity and registry rows only the check matters: the decoded values are dropped, and
  // a version or content this code does not support ends the load before any branch row is read.
  MORVEX_ASSIGN_OR_RETURN(auto identity,
                          read_required_control_row(persistence, RowClass::Identity, persistence::database_identity_key()));
  MORVEX_TRY(decode_database_identity(identity));
  MORVEX_ASSIGN_OR_RETURN(auto local, read_required_control_row(persistence, RowClass::Identity,
                                                                persistence::local_instance_identity_key()));
  MORVEX_TRY(decode_local_instance_identity(local));
  MORVEX_ASSIGN_OR_RETURN(auto storage_registry,
                          read_required_control_row(persistence, RowClass::Registry, persistence::storage_registry_key()));
  MORVEX_TRY(decode_storage_registry(storage_registry));
  MORVEX_ASSIGN_OR_RETURN(auto capabilities, read_required_control_row(persistence, RowClass::Registry,
                                                                       persistence::capability_registry_key()));
  MORVEX_TRY(decode_capability_registry(capabilities));
  MORVEX_ASSIGN_OR_RETURN(auto migrations,
                          read_required_control_row(persistence, RowClass::Registry, persistence::migration_registry_key()));
  MORVEX_TRY(decode_migration_registry(migrations));

  MORVEX_ASSIGN_OR_RETURN(auto default_row,
                          read_required_control_row(persistence, RowClass::BranchControl, persistence::branch_default_key()));
  MORVEX_ASSIGN_OR_RETURN(BranchName default_name, decode_default_branch(default_row));
  // No requested name accepts whatever default is stored. A different name is refused before the
  // repair below, so up to this point the load has only read rows.
  if (requested_default && *requested_default != default_name) {
    return bootstrap_failure(engine_codes::kFailedPreconditionDefaultBranch,
                             "requested default branch does not match the persisted database default");
  }

  MORVEX_ASSIGN_OR_RETURN(auto pending_row, read_required_control_row(persistence, RowClass::BranchControl,
                                                                      persistence::branch_pending_index_key()));
  MORVEX_ASSIGN_OR_RETURN(auto pending, decode_name_index(pending_row, kPendingIndexFamily, kPendingIndexLabel));
  // The repair has to precede the catalog loop. Take a deletion that stopped after its storage
  // branch was removed: its catalog row may still be active, and the loop would report a missing
  // storage branch. The repair stores the record as deleted, and the loop then accepts it.
  if (!pending.empty()) MORVEX_TRY(recover_pending_branch_operations(persistence, pending));

  MORVEX_ASSIGN_OR_RETURN(auto index_row,
                          read_required_control_row(persistence, RowClass::BranchControl, persistence::branch_index_key()));
  MORVEX_ASSIGN_OR_RETURN(auto names, decode_name_index(index_row, kBranchIndexFamily, kBranchIndexLabel));
  // An empty pending index is normal, an empty branch index is not: `seed` lists the default
  // branch from the start.
  if (names.empty()) return bootstrap_failure(engine_codes::kDataLossBranchCatalog, "branch catalog index is empty");

  BranchCatalog catalog;
  for (const auto& name : names) {
    // Duplicates are looked for here because `decode_name_index` lets them through and `emplace`
    // would silently keep the first entry.
    if (catalog.contains(name)) {
      return bootstrap_failure(engine_codes::kDataLossBranchCatalog,
                               "branch catalog index contains a duplicate branch name");
    }
    MORVEX_ASSIGN_OR_RETURN(auto record_row, read_required_control_row(persistence, RowClass::BranchControl,
                                                                       persistence::branch_catalog_key(name.as_str())));
    MORVEX_ASSIGN_OR_RETURN(BranchCatalogRecord record, decode_branch_record(record_row));
    // The row was found under a key made from the index name, but the record carries its own copy.
    // Both must agree, since the catalog is keyed by one and `store_record` later uses the other.
    if (record.name != name) {
      return bootstrap_failure(engine_codes::kDataLossBranchCatalog,
                               "branch catalog row name does not match its index entry");
    }
    // Deleted records stay in the catalog but skip the storage checks, as their storage branch may
    // be gone.
    if (record.active()) {
      MORVEX_ASSIGN_OR_RETURN(const bool exists, persistence.branch_exists(record.storage_branch_id));
      if (!exists)
        return bootstrap_failure(engine_codes::kDataLossBranchCatalog,
                                 "branch catalog references a missing storage branch");
      MORVEX_TRY(validate_required_space_rows_and_count(persistence, record));
    }
    catalog.emplace(name, std::move(record));
  }
  // After this check a loaded control plane has an active record for its default branch; a deleted
  // one counts as missing.
  auto found = catalog.find(default_name);
  if (found == catalog.end() || !found->second.active()) {
    return bootstrap_failure(engine_codes::kDataLossBranchCatalog, "branch catalog is missing the default branch");
  }
  return ControlPlane(std::move(default_name), std::move(catalog));
}

}  // namespace

EngineResult<std::vector<uint8_t>> read_required_control_row(persistence::StoragePersistence& persistence,
                                                             RowClass row_class, std::vector<uint8_t> key) {
  auto value = persistence.read(persistence::RowAddress{std::move(key), branch::control_storage_branch_id(), row_class},
                                std::nullopt);
  // Two levels of absence end in the same code: a read that fails with `NotFound` (no control
  // storage branch) and a read that succeeds without a value (no such row). Other errors pass
  // through unchanged, so an I/O failure is not reported as lost data.
  if (!value) {
    if (value.error().profile() == diagnostics::ErrorProfile::NotFound) {
      return bootstrap_failure(engine_codes::kDataLossControlPlaneMissing,
                               "required control-plane storage branch is missing");
    }
    return std::unexpected(std::move(value).error());
  }
  if (!value->has_value())
    return bootstrap_failure(engine_codes::kDataLossControlPlaneMissing, "required control-plane row is missing");
  // The first `*` opens the result, the second the optional inside it; both were checked above.
  return std::move(**value);
}

EngineResult<ControlPlane> bootstrap_or_load(persistence::StoragePersistence& persistence, bool created,
                                             const std::optional<BranchName>& requested_default) {
  if (created) return seed(persistence, requested_default);
  return load(persistence, requested_default);
}

}  // namespace morvex::engine::control
