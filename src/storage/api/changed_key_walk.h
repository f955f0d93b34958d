// The request and answer of a changed-key walk: the keys of one storage
// space under one prefix whose newest version on a branch was committed after
// a given version, in key order, deletions included. Two branches that share
// everything up to a common version differ only in keys either of them
// changed after it, so comparing them needs this walk on each side instead of
// two whole scans. The walk reads no table whose commit range lies at or
// below that version, so its cost follows the change, not the branch.
//
// Plain values and one free function over the runtime; any thread.
#pragma once

#include <cstdint>

#include "core/branch.h"
#include "core/version.h"
#include "storage/api/storage_api_error.h"
#include "storage/api/storage_read_request.h"

namespace morvex::storage::api {

struct ChangedKeyWalkRequest {
  core::BranchId branch_id;
  StorageSpaceBytes storage_space;
  // Must not be empty.
  StorageKey prefix;
  // Keys whose newest version is at or below it are not handed over.
  core::CommitVersion since;
};

enum class ChangedKeyWalkOutcome : uint8_t {
  // Every changed key was handed over (or the visitor ended the walk).
  Walked = 0,
  // The branch pruned history above `since` (superseded versions, elided
  // deletions or expired rows may be gone), so a key changed after `since`
  // could have left no row; nothing was handed over and the caller must
  // compare whole branches instead.
  HistoryPrunedAfterSince = 1,
};

class StorageRuntime;

// At the runtime's published visible version, each key under the request's
// prefix whose newest version is above `since`, handed to `visit` with that
// row (tombstones included) in key order, borrowed; a table whose whole
// commit range lies at or below `since` is never opened. `visit` may end the
// walk early. Lock-free like every read (storage_runtime_changes.cc).
ApiResult<ChangedKeyWalkOutcome> walk_changed_keys(const StorageRuntime& runtime, ChangedKeyWalkRequest request,
                                                   const StorageRowVisitor& visit);

}  // namespace morvex::storage::api
