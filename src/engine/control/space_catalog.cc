/*
 * Reads, checks and builds the space control rows of a storage branch: one index row listing the
 * spaces, one catalog row per listed space and one row for the reserved system space. A missing
 * row is an error, except in `read_space_index_at`, which takes a missing index as an empty list.
 * The two mutation builders read the current index and return its full replacement with the
 * matching catalog row changes, leaving the commit to their caller, while
 * `seed_required_space_rows` commits its own. Index and catalog changes belong in one commit,
 * because validation fails on a listed space without its row.
 */
#include "engine/control/space_catalog.h"

#include <algorithm>

#include "engine/control/control_records.h"
#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/row_key.h"

namespace morvex::engine::control {

namespace {

using branch::BranchCatalogRecord;
using diagnostics::EngineError;
using diagnostics::ErrorProfile;
using persistence::RowClass;

constexpr std::string_view kSpaceCatalogCode = engine_codes::kDataLossSpaceCatalog;

std::unexpected<EngineError> fail(std::string_view message) {
  return std::unexpected(EngineError::build(kSpaceCatalogCode, std::string(message)));
}

RowAddress address(std::vector<uint8_t> key, const core::BranchId& branch) {
  return RowAddress{std::move(key), branch, RowClass::SpaceControl};
}

// The sort must come first: `std::unique` drops only adjacent equal elements.
void sort_unique(std::vector<ProductSpace>& spaces) {
  std::sort(spaces.begin(), spaces.end());
  spaces.erase(std::unique(spaces.begin(), spaces.end()), spaces.end());
}

bool contains(const std::vector<ProductSpace>& spaces, const ProductSpace& space) {
  return std::find(spaces.begin(), spaces.end(), space) != spaces.end();
}

persistence::RowPut put(std::vector<uint8_t> key, const core::BranchId& branch, std::vector<uint8_t> value) {
  return persistence::RowPut{address(std::move(key), branch), std::move(value)};
}

}  // namespace

// Separates three outcomes: a NotFound error becomes a space catalog error, since a cataloged
// branch must have its storage branch; other storage errors pass through unchanged; a successful
// read that finds no row is an error too.
EngineResult<std::vector<uint8_t>> read_required_space_row(StoragePersistence& persistence,
                                                           const RowAddress& address, const ReadSelector& selector) {
  auto value = persistence.read(address, selector);
  if (!value) {
    if (value.error().profile() == ErrorProfile::NotFound) {
      return fail("branch-local space control storage branch is missing");
    }
    return std::unexpected(std::move(value).error());
  }
  if (!value->has_value()) return fail("required branch-local space control row is missing");
  return std::move(**value);
}

EngineResult<std::vector<ProductSpace>> read_required_space_index(StoragePersistence& persistence,
                                                                  const BranchCatalogRecord& record) {
  MORVEX_ASSIGN_OR_RETURN(
      auto value, read_required_space_row(persistence, address(persistence::space_index_key(), record.storage_branch_id),
                                          std::nullopt));
  return decode_space_index(value);
}

// Only an absent row yields the empty list. Storage errors, a missing storage branch among them,
// still reach the caller, and so do decode errors.
EngineResult<std::vector<ProductSpace>> read_space_index_at(StoragePersistence& persistence,
                                                            const core::BranchId& storage_branch,
                                                            const ReadSelector& selector) {
  MORVEX_ASSIGN_OR_RETURN(auto value, persistence.read(address(persistence::space_index_key(), storage_branch), selector));
  if (!value) return std::vector<ProductSpace>{};
  return decode_space_index(*value);
}

EngineResult<void> validate_space_catalog_row(StoragePersistence& persistence, const BranchCatalogRecord& record,
                                              const ProductSpace& space) {
  MORVEX_ASSIGN_OR_RETURN(
      auto value, read_required_space_row(
                      persistence, address(persistence::space_catalog_key(space.as_str()), record.storage_branch_id),
                      std::nullopt));
  MORVEX_ASSIGN_OR_RETURN(ProductSpace stored, decode_space_record(value));
  // The row is found by a key built from the name and also stores the name, so the two must agree.
  if (stored != space) return fail("space catalog row name does not match its index entry");
  return {};
}

// Stops at the first inconsistency, so a count is returned only when every check passed. The count
// includes the default space but not the reserved one, which has its own row: an index of
// "default" and "a" gives 2.
EngineResult<uint64_t> validate_required_space_rows_and_count(StoragePersistence& persistence,
                                                              const BranchCatalogRecord& record) {
  MORVEX_ASSIGN_OR_RETURN(auto index, read_required_space_index(persistence, record));
  if (!contains(index, ProductSpace::create("default").value())) {
    return fail("space catalog is missing the default space");
  }
  for (const auto& space : index) MORVEX_TRY(validate_space_catalog_row(persistence, record, space));
  MORVEX_ASSIGN_OR_RETURN(
      auto reserved,
      read_required_space_row(persistence,
                              address(persistence::reserved_space_key(kSystemSpaceName), record.storage_branch_id),
                              std::nullopt));
  MORVEX_TRY(decode_reserved_system_space(reserved));
  return static_cast<uint64_t>(index.size());
}

// Checks the listed spaces only; the presence of the default space and the reserved row are
// checked in `validate_required_space_rows_and_count`.
EngineResult<std::vector<ProductSpace>> registered_spaces(StoragePersistence& persistence,
                                                          const BranchCatalogRecord& record) {
  MORVEX_ASSIGN_OR_RETURN(auto index, read_required_space_index(persistence, record));
  for (const auto& space : index) MORVEX_TRY(validate_space_catalog_row(persistence, record, space));
  return index;
}

// Works on a branch with no index yet as well as on one already seeded, because the tolerant
// reader is used and spaces already listed are kept.
EngineResult<void> seed_required_space_rows(StoragePersistence& persistence, const BranchCatalogRecord& record) {
  MORVEX_ASSIGN_OR_RETURN(auto index, read_space_index_at(persistence, record.storage_branch_id, std::nullopt));
  const ProductSpace default_space = ProductSpace::create("default").value();
  // Appended without a lookup, as `sort_unique` removes a duplicate: an index of just "default"
  // briefly holds it twice and ends with it once.
  index.push_back(default_space);
  sort_unique(index);
  MORVEX_ASSIGN_OR_RETURN(auto encoded, encode_space_index(index));
  const auto& branch = record.storage_branch_id;
  // All three rows go in one plan, tied to the generation in `record`, so the index is not written
  // apart from the rows it needs.
  persistence::CommitPlan plan{
      .expected_branch_generation = record.generation,
      .mutations = {put(persistence::space_index_key(), branch, std::move(encoded)),
                    put(persistence::space_catalog_key(default_space.as_str()), branch,
                        encode_space_record(default_space)),
                    put(persistence::reserved_space_key(kSystemSpaceName), branch, encode_reserved_system_space())},
      .branch = branch};
  MORVEX_TRY(persistence.commit(std::move(plan)));
  return {};
}

// An empty result means the space is already registered and its catalog row was checked, so the
// caller has nothing to add. Otherwise there are two puts, the index and the new catalog row.
EngineResult<std::vector<RowMutation>> registration_mutations(StoragePersistence& persistence,
                                                              const BranchCatalogRecord& record,
                                                              const ProductSpace& space) {
  MORVEX_ASSIGN_OR_RETURN(auto index, read_required_space_index(persistence, record));
  if (contains(index, space)) {
    MORVEX_TRY(validate_space_catalog_row(persistence, record, space));
    return std::vector<RowMutation>{};
  }
  index.push_back(space);
  sort_unique(index);
  MORVEX_ASSIGN_OR_RETURN(auto encoded, encode_space_index(index));
  const auto& branch = record.storage_branch_id;
  return std::vector<RowMutation>{
      put(persistence::space_index_key(), branch, std::move(encoded)),
      put(persistence::space_catalog_key(space.as_str()), branch, encode_space_record(space))};
}

// Both lists are compared with the index as read, not with each other. With an index of "a" and
// "default", registering "b" and removing "a" gives three mutations: an index of "b" and
// "default", a put for "b" and a delete for "a".
EngineResult<std::vector<RowMutation>> registration_and_deletion_mutations(
    StoragePersistence& persistence, const BranchCatalogRecord& record, std::span<const ProductSpace> to_register,
    std::span<const ProductSpace> to_remove) {
  MORVEX_ASSIGN_OR_RETURN(auto index, read_required_space_index(persistence, record));
  std::vector<ProductSpace> added;
  std::vector<ProductSpace> removed;
  // Names already listed, and below those not listed, are dropped here, so repeating an applied
  // request changes nothing.
  for (const auto& space : to_register) {
    if (!contains(index, space)) added.push_back(space);
  }
  for (const auto& space : to_remove) {
    if (contains(index, space)) removed.push_back(space);
  }
  if (added.empty() && removed.empty()) return std::vector<RowMutation>{};
  // Tested before anything is built, because an index without the default space fails
  // `validate_required_space_rows_and_count`.
  if (contains(removed, ProductSpace::create("default").value())) {
    return fail("space deletion would remove the default space");
  }
  std::vector<ProductSpace> next;
  for (const auto& space : index) {
    if (!contains(removed, space)) next.push_back(space);
  }
  next.insert(next.end(), added.begin(), added.end());
  sort_unique(next);
  // Encoding can fail on too many names, and doing it before the list is filled means no partial
  // set of mutations is returned.
  MORVEX_ASSIGN_OR_RETURN(auto encoded, encode_space_index(next));
  const auto& branch = record.storage_branch_id;
  std::vector<RowMutation> mutations;
  mutations.push_back(put(persistence::space_index_key(), branch, std::move(encoded)));
  for (const auto& space : added) {
    mutations.push_back(put(persistence::space_catalog_key(space.as_str()), branch, encode_space_record(space)));
  }
  for (const auto& space : removed) {
    mutations.push_back(persistence::RowDelete{address(persistence::space_catalog_key(space.as_str()), branch)});
  }
  return mutations;
}

}  // namespace morvex::engine::control
