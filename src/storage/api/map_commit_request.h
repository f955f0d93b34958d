// Translation of the storage API's commit request into the commit layer's
// batch: physical keys in the "api" space, time-to-lives turned into absolute
// expiries counted from the request's source time, compare-and-set
// expectations into CAS facts, and the timestamp policy and durability the
// runtime chose. Pure function; any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "storage/api/commit_request.h"
#include "storage/api/storage_api_error.h"
#include "storage/commit/commit_batch.h"

namespace morvex::storage::api {

// The commit layer's batch and the branch generation the caller pinned, which
// the executor compares with the branch's own.
struct MappedCommitBatch {
  storage::commit::CommitBatch batch;
  std::optional<uint64_t> expected_generation;
  bool operator==(const MappedCommitBatch&) const = default;
};

// `policy` carries the source value expiries are counted from (the caller's
// exact timestamp or the next source time); `durability` is the mode the
// runtime commits under (NotDurable on a cache runtime).
ApiResult<MappedCommitBatch> map_commit_request(const commit::CommitRequest& request,
                                                storage::commit::CommitTimestampPolicy policy, storage::commit::CommitDurability durability);

// The same mapping taking the request's keys and values over instead of
// copying them. A request it refuses keeps all of its rows.
ApiResult<MappedCommitBatch> map_commit_request(commit::CommitRequest&& request,
                                                storage::commit::CommitTimestampPolicy policy, storage::commit::CommitDurability durability);

// Puts the keys and values of `mapped`, made from `request` by the move
// mapping and not executed, back into `request`, which is then whole again.
void hand_back_commit_request(storage::commit::CommitBatch&& mapped, commit::CommitRequest& request);

// Microseconds after `source` at which a row with `ttl` expires; refuses a
// zero duration and overflow of either the duration or the sum.
ApiResult<core::Timestamp> ttl_expiry(core::Timestamp source, const commit::TtlDuration& ttl);

}  // namespace morvex::storage::api
