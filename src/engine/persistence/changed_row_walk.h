// The engine's side of the storage's changed-key walk: the rows of one row
// class under one key prefix whose newest version on a branch was committed
// after a given version, in key order, deletions included. The branch
// workflows compare branches that share their past through it, reading only
// what changed instead of whole branches.
//
// A free function over the persistence bridge; any thread, like every read.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/persistence/storage_persistence.h"

namespace morvex::engine::persistence {

// Each such row handed to `visit` as an engine row; the visitor's first error
// ends the walk and is returned. False, with nothing handed over, when the
// branch pruned history after `since`, so that a change could have left no
// row; storage failures are mapped as for every read.
EngineResult<bool> walk_changed_since(StoragePersistence& persistence, const core::BranchId& branch,
                                      RowClass row_class, storage::format::ByteSpan prefix, uint64_t since,
                                      const std::function<EngineResult<void>(PersistenceReadRow)>& visit);

}  // namespace morvex::engine::persistence
