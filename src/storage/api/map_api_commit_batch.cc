// Translation of the API commit request into the commit layer's batch.
#include "storage/api/map_api_commit_batch.h"

#include <utility>

namespace morvex::storage::api {

namespace {

// The engine's own spaces (timeline rows and the like) are never written by callers.
ApiResult<void> require_engine_space(StorageSpaceId space) {
  // The bound itself is accepted: an id equal to kFirstEngine passes and the one just below it is
  // refused.
  if (space.get() < StorageSpaceId::kFirstEngine) {
    return std::unexpected(
        StorageApiError::invalid_argument("storage_space", "storage space must use an engine-owned id"));
  }
  return {};
}

// Made straight into its place in the batch: every commit maps each of its
// keys, so the key is not passed on through result wrappers.
PhysicalKey api_key(const core::BranchId& branch_id, StorageSpaceId space, const commit::StorageKey& key) {
  auto physical = PhysicalKey::create(branch_id, SpaceName::from_static(SpaceName::kApi), space, key);
  MORVEX_CHECK(physical.has_value(), "the api space name is a valid space name");
  return std::move(*physical);
}

}  // namespace

// Turns a duration into an absolute expiry in microseconds, dropping any part below one
// microsecond. With source 5,000,000 and a ttl of 2 seconds and 1,500 nanoseconds, micros is
// 2,000,000 + 1 and the expiry is 7,000,001.
ApiResult<core::Timestamp> ttl_expiry(core::Timestamp source, const commit::TtlDuration& ttl) {
  if (ttl.is_zero()) {
    return std::unexpected(StorageApiError::invalid_argument("ttl", "ttl duration must be greater than zero"));
  }
  uint64_t micros = 0;
  // Both steps are tested, since wrapped arithmetic would give a very long ttl an early expiry.
  // 18,446,744,073,709 seconds still fits and leaves room for 551,615 microseconds; one second
  // more fails in the multiplication.
  if (__builtin_mul_overflow(ttl.seconds, uint64_t{1'000'000}, &micros) ||
      __builtin_add_overflow(micros, uint64_t{ttl.nanos / 1'000}, &micros)) {
    return std::unexpected(StorageApiError::invalid_argument("ttl", "ttl duration is too large"));
  }
  uint64_t expiry = 0;
  // A duration that fits can still run past the last timestamp when added to a late source, so the
  // sum has its own test and message.
  if (__builtin_add_overflow(source.get(), micros, &expiry)) {
    return std::unexpected(StorageApiError::invalid_argument("ttl", "ttl expiration overflows timestamp"));
  }
  return core::Timestamp(expiry);
}

ApiResult<MappedCommitBatch> map_api_commit_batch(const commit::CommitBatch& request,
                                                  storage::commit::CommitTimestampPolicy policy, uint8_t durability) {
  const commit::CommitOptions& options = request.options();
  // An absent generation means no pin and passes; only a present zero is refused, before any row
  // is copied.
  if (options.expected_generation && *options.expected_generation == 0) {
    return std::unexpected(
        StorageApiError::invalid_argument("branch_generation", "expected branch generation must be nonzero"));
  }
  const core::BranchId& branch_id = request.branch_id();
  // Read once, so that every ttl in the batch counts from the same instant.
  const core::Timestamp source = policy.timestamp();

  MappedCommitBatch out;
  storage::commit::CommitBatch& batch = out.batch;
  batch.mutations.reserve(request.mutations().size());
  for (const commit::CommitMutation& mutation : request.mutations()) {
    // The first refused row ends the mapping: the partial batch is dropped with `out`, and the
    // request, which is only read here, is unchanged.
    if (const auto* put = std::get_if<commit::CommitPut>(&mutation)) {
      MORVEX_TRY(require_engine_space(put->storage_space));
      std::optional<core::Timestamp> expiry;
      if (put->ttl) {
        MORVEX_ASSIGN_OR_RETURN(expiry, ttl_expiry(source, *put->ttl));
      }
      batch.mutations.emplace_back(std::in_place_type<storage::commit::CommitPut>, expiry,
                                   api_key(branch_id, put->storage_space, put->key), put->value);
    } else {
      const auto& del = std::get<commit::CommitDelete>(mutation);
      MORVEX_TRY(require_engine_space(del.storage_space));
      batch.mutations.emplace_back(std::in_place_type<storage::commit::CommitDelete>,
                                   api_key(branch_id, del.storage_space, del.key));
    }
  }
  batch.validation_facts.cas_facts.reserve(request.expectations().size());
  for (const commit::CommitExpectation& expectation : request.expectations()) {
    MORVEX_TRY(require_engine_space(expectation.storage_space));
    // An expectation without a version demands that the key be missing, so it still yields a fact
    // rather than being skipped.
    const auto expected = expectation.expected_version
                              ? storage::commit::CommitObservedVersion::present(*expectation.expected_version)
                              : storage::commit::CommitObservedVersion::missing();
    batch.validation_facts.cas_facts.push_back(
        storage::commit::CommitCasFact{expected, api_key(branch_id, expectation.storage_space, expectation.key)});
  }
  batch.commit_instant = options.committed_at;
  batch.timestamp_policy = policy;
  // Either one makes the batch conditional: with no expectations but require_conflict_check set,
  // this is false.
  batch.unconditional = request.expectations().empty() && !options.require_conflict_check;
  batch.durability = durability;
  batch.branch_id = branch_id;
  batch.read_only_diagnostic = false;
  out.expected_generation = options.expected_generation;
  return out;
}

}  // namespace morvex::storage::api
