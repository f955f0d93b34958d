/*
 * Lists, creates and deletes the product spaces of one branch. Each operation fetches the branch
 * record afresh, after a health check, and uses it to read the space catalog. A change is first
 * collected in full as a list of row mutations and then handed to storage in a single commit, so
 * an error on the way leaves the branch as it was. Deletion gathers the data rows first and adds
 * the catalog changes last, which lets it count the data before deciding whether to go on.
 */
#include "engine/api/space_service.h"

#include <algorithm>
#include <string>

#include "engine/control/control_records.h"
#include "engine/control/space_catalog.h"
#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/row_key.h"

namespace morvex::engine::api {

namespace {

using data::kv::ProductSpace;
using persistence::RowAddress;
using persistence::RowClass;
using persistence::RowMutation;

// Deletes of every live row under `prefix` at the latest state, in key order.
EngineResult<void> add_deletes(persistence::StoragePersistence& persistence, const core::BranchId& branch,
                               RowClass row_class, storage::format::ByteSpan prefix, const ProductSpace* manifest_space,
                               std::vector<RowMutation>& out) {
  // Appends to `out` and leaves what is already there, so the caller can build one list over
  // several scans. On a scan error nothing from this call is added.
  MORVEX_ASSIGN_OR_RETURN(auto rows,
                          persistence.scan_prefix_inner(branch, row_class, prefix, std::nullopt, std::nullopt,
                                                        std::nullopt));
  for (auto& row : rows) {
    // A tombstone is already deleted. Counting it would make an emptied space look as if it still
    // held data and demand force.
    if (row.tombstone) continue;
    // The manifest prefix does not name a space, so that scan also returns rows of other spaces,
    // and the filter keeps those from being deleted. Data prefixes already contain the space, and
    // their callers pass null.
    if (manifest_space) {
      auto decoded = persistence::decode_vector_index_manifest_key(row.key);
      // A key that does not decode names no space of ours.
      if (!decoded || decoded->first != *manifest_space) continue;
    }
    out.push_back(persistence::RowDelete{RowAddress{std::move(row.key), branch, row_class}});
  }
  return {};
}

}  // namespace

EngineResult<branch::BranchCatalogRecord> SpaceService::branch_record() const {
  MORVEX_TRY(control_.require_healthy());
  auto record = control_.active_record(branch_);
  if (!record) return std::unexpected(control::branch_not_found(branch_));
  return std::move(*record);
}

EngineResult<std::vector<ProductSpace>> SpaceService::list() const {
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  return control::registered_spaces(persistence_, record);
}

EngineResult<bool> SpaceService::exists(const ProductSpace& space) const {
  MORVEX_ASSIGN_OR_RETURN(auto spaces, list());
  return std::find(spaces.begin(), spaces.end(), space) != spaces.end();
}

EngineResult<SpaceCreateOutcome> SpaceService::create(const ProductSpace& space) {
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto mutations, control::registration_mutations(persistence_, record, space));
  // No mutations means the space is already registered: the call succeeds without a commit, with
  // no receipt and created as false.
  if (mutations.empty()) return SpaceCreateOutcome{std::nullopt, space, false};
  MORVEX_ASSIGN_OR_RETURN(auto summary, persistence_.commit(persistence::CommitPlan{
                                            record.generation, std::move(mutations), record.storage_branch_id}));
  return SpaceCreateOutcome{data::data_commit_receipt(summary, 1, 0), space, true};
}

EngineResult<SpaceDeleteOutcome> SpaceService::remove(const ProductSpace& space, bool force) {
  // Refused before any lookup, so the answer is the same whatever state the branch is in, and
  // force does not change it.
  if (space.as_str() == "default") {
    return std::unexpected(EngineError::build(engine_codes::kInvalidArgumentSpaceDeleteDefault,
                                              "default product space cannot be deleted"));
  }
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto spaces, control::read_required_space_index(persistence_, record));
  // Covers every listed space, not just the one being deleted, so a bad catalog row for any of
  // them stops the deletion before the index is rewritten.
  for (const auto& listed : spaces) MORVEX_TRY(control::validate_space_catalog_row(persistence_, record, listed));
  auto found = std::find(spaces.begin(), spaces.end(), space);
  // Deleting an unknown space is a success that reports nothing deleted, not an error.
  if (found == spaces.end()) return SpaceDeleteOutcome{std::nullopt, space, 0, false, force};
  spaces.erase(found);
  // The requested space is not the default one, so this is reached only when the stored index
  // already lacked it. Writing the index back would confirm the loss.
  if (std::find_if(spaces.begin(), spaces.end(), [](const ProductSpace& s) { return s.as_str() == "default"; }) ==
      spaces.end()) {
    return std::unexpected(
        EngineError::build(engine_codes::kDataLossSpaceCatalog, "space deletion would remove the default space"));
  }
  const core::BranchId& branch = record.storage_branch_id;
  MORVEX_ASSIGN_OR_RETURN(auto index, control::encode_space_index(spaces));

  std::vector<RowMutation> mutations;
  for (const persistence::RowTag tag : persistence::kRowTagsInDeletionOrder) {
    const auto prefix = persistence::encode_user_key(tag, space.as_str(), {});
    MORVEX_TRY(add_deletes(persistence_, branch, persistence::row_class(tag), prefix, nullptr, mutations));
  }
  MORVEX_TRY(add_deletes(persistence_, branch, RowClass::SpaceControl, persistence::vector_index_manifest_prefix(),
                         &space, mutations));

  // Taken before the two catalog mutations are added, so it covers data rows and index manifests
  // alone. A space with nothing left but a manifest still needs force.
  const uint64_t data_deletes = mutations.size();
  if (data_deletes > 0 && !force) {
    return std::unexpected(EngineError::build(
        engine_codes::kFailedPreconditionSpaceNotEmpty,
        "product space `" + space.as_str() + "` contains visible data; retry with force=true to delete it"));
  }
  // The 2 stands for the index put and the catalog row delete below: 10 data rows need 12
  // mutations. Force does not lift this limit.
  if (data_deletes + 2 > kMaxDeleteMutations) {
    return std::unexpected(EngineError::build(engine_codes::kInvalidArgumentSpaceDeleteTooLarge,
                                              "space delete would require " + std::to_string(data_deletes + 2) +
                                                  " mutations; maximum is " + std::to_string(kMaxDeleteMutations)));
  }
  mutations.push_back(
      persistence::RowPut{RowAddress{persistence::space_index_key(), branch, RowClass::SpaceControl}, std::move(index)});
  mutations.push_back(
      persistence::RowDelete{RowAddress{persistence::space_catalog_key(space.as_str()), branch, RowClass::SpaceControl}});
  // Rows, index and catalog entry go in one commit, so a space is not left listed without its data
  // or unlisted with data remaining.
  MORVEX_ASSIGN_OR_RETURN(auto summary, persistence_.commit(persistence::CommitPlan{record.generation,
                                                                                    std::move(mutations), branch}));
  return SpaceDeleteOutcome{data::data_commit_receipt(summary, 0, data_deletes), space, data_deletes, true, force};
}

}  // namespace morvex::engine::api
