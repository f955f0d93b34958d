// The space catalog of one branch: its registered spaces, kept as control rows
// in the branch's own storage branch (so a fork inherits them): the space
// index (sorted, unique), one space record per space, and the reserved row of
// "_system_". Readers validate what they read; the mutation builders write
// nothing, their callers commit the rows with their own in one commit.
//
// Used under the database's single-caller discipline; no state of its own.
#pragma once

#include <span>
#include <vector>

#include "engine/branch/branch_catalog_record.h"
#include "engine/data/kv/product_space.h"
#include "engine/persistence/storage_persistence.h"

namespace morvex::engine::control {

using data::kv::ProductSpace;
using diagnostics::EngineResult;
using persistence::ReadSelector;
using persistence::RowAddress;
using persistence::RowMutation;
using persistence::StoragePersistence;

// The value of a required branch-local row: absent is "required branch-local
// space control row is missing"; a missing storage branch is "branch-local
// space control storage branch is missing".
EngineResult<std::vector<uint8_t>> read_required_space_row(StoragePersistence& persistence,
                                                           const RowAddress& address, const ReadSelector& selector);

EngineResult<std::vector<ProductSpace>> read_required_space_index(StoragePersistence& persistence,
                                                                  const branch::BranchCatalogRecord& record);
// An absent index row reads as an empty list.
EngineResult<std::vector<ProductSpace>> read_space_index_at(StoragePersistence& persistence,
                                                            const core::BranchId& storage_branch,
                                                            const ReadSelector& selector);
EngineResult<void> validate_space_catalog_row(StoragePersistence& persistence,
                                              const branch::BranchCatalogRecord& record, const ProductSpace& space);
// The number of indexed spaces of a sound catalog.
EngineResult<uint64_t> validate_required_space_rows_and_count(StoragePersistence& persistence,
                                                              const branch::BranchCatalogRecord& record);
EngineResult<std::vector<ProductSpace>> registered_spaces(StoragePersistence& persistence,
                                                          const branch::BranchCatalogRecord& record);
// One commit of the index (with "default"), the record of "default" and the reserved row.
EngineResult<void> seed_required_space_rows(StoragePersistence& persistence,
                                            const branch::BranchCatalogRecord& record);
// None when the space is registered already.
EngineResult<std::vector<RowMutation>> registration_mutations(StoragePersistence& persistence,
                                                              const branch::BranchCatalogRecord& record,
                                                              const ProductSpace& space);
EngineResult<std::vector<RowMutation>> registration_and_deletion_mutations(
    StoragePersistence& persistence, const branch::BranchCatalogRecord& record,
    std::span<const ProductSpace> to_register, std::span<const ProductSpace> to_remove);

}  // namespace morvex::engine::control
