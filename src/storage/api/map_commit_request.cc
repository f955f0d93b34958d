// Translation of the API commit request into the commit layer's batch.
#include "storage/api/map_commit_request.h"

#include <type_traits>
#include <utility>
#include <vector>

namespace morvex::storage::api {

namespace commit {

struct CommitRequestRows {
  static std::vector<CommitMutation>& mutations(CommitRequest& request) { return request.mutations_; }
  static std::vector<CommitExpectation>& expectations(CommitRequest& request) { return request.expectations_; }
};

}  // namespace commit

namespace {

// The engine's own spaces (timeline rows and the like) are never written by callers.
ApiResult<void> require_engine_space(StorageSpaceId space) {
  if (space.get() < StorageSpaceId::kFirstEngine) {
    return std::unexpected(
        StorageApiError::invalid_argument("storage_space", "storage space must use an engine-owned id"));
  }
  return {};
}

// Made straight into its place in the batch: every commit maps each of its
// keys, so the key is not passed on through result wrappers.
PhysicalKey api_key(const core::BranchId& branch_id, StorageSpaceId space, commit::StorageKey key) {
  auto physical = PhysicalKey::create(branch_id, SpaceName::from_static(SpaceName::kApi), space, std::move(key));
  MORVEX_CHECK(physical.has_value(), "the api space name is a valid space name");
  return std::move(*physical);
}

// Copies a key or value out of a request the caller keeps, moves it out of
// one the caller handed over.
template <class Bytes>
std::vector<uint8_t> take(Bytes& bytes) {
  if constexpr (std::is_const_v<Bytes>) {
    return bytes;
  } else {
    return std::move(bytes);
  }
}

// The mapping over the request's rows, read through `mutations` and
// `expectations`: const to copy them, mutable to move them. Row i of the
// batch comes from mutation i, so a partial batch lines up with the request.
template <class Mutations, class Expectations>
ApiResult<void> map_rows(const commit::CommitRequest& request, Mutations& mutations, Expectations& expectations,
                         storage::commit::CommitTimestampPolicy policy, storage::commit::CommitDurability durability,
                         MappedCommitBatch& out) {
  const commit::CommitOptions& options = request.options();
  if (options.expected_generation && *options.expected_generation == 0) {
    return std::unexpected(
        StorageApiError::invalid_argument("branch_generation", "expected branch generation must be nonzero"));
  }
  const core::BranchId& branch_id = request.branch_id();
  const core::Timestamp source = policy.timestamp();

  storage::commit::CommitBatch& batch = out.batch;
  batch.mutations.reserve(mutations.size());
  for (auto& mutation : mutations) {
    if (auto* put = std::get_if<commit::CommitPut>(&mutation)) {
      MORVEX_TRY(require_engine_space(put->storage_space));
      std::optional<core::Timestamp> expiry;
      if (put->ttl) {
        MORVEX_ASSIGN_OR_RETURN(expiry, ttl_expiry(source, *put->ttl));
      }
      batch.mutations.emplace_back(std::in_place_type<storage::commit::CommitPut>, expiry,
                                   api_key(branch_id, put->storage_space, take(put->key)), take(put->value));
    } else {
      auto& del = *std::get_if<commit::CommitDelete>(&mutation);
      MORVEX_TRY(require_engine_space(del.storage_space));
      batch.mutations.emplace_back(std::in_place_type<storage::commit::CommitDelete>,
                                   api_key(branch_id, del.storage_space, take(del.key)));
    }
  }
  batch.validation_facts.cas_facts.reserve(expectations.size());
  for (auto& expectation : expectations) {
    MORVEX_TRY(require_engine_space(expectation.storage_space));
    const auto expected = expectation.expected_version
                              ? storage::commit::CommitObservedVersion::present(*expectation.expected_version)
                              : storage::commit::CommitObservedVersion::missing();
    batch.validation_facts.cas_facts.push_back(storage::commit::CommitCasFact{
        expected, api_key(branch_id, expectation.storage_space, take(expectation.key))});
  }
  batch.commit_instant = options.committed_at;
  batch.timestamp_policy = policy;
  batch.unconditional = request.expectations().empty() && !options.require_conflict_check;
  batch.durability = durability;
  batch.branch_id = branch_id;
  batch.read_only_diagnostic = false;
  // The request refused repeated (space, key) pairs when it was made, and
  // each pair maps to its own physical key on this one branch.
  batch.keys_distinct = true;
  out.expected_generation = options.expected_generation;
  return {};
}

}  // namespace

ApiResult<core::Timestamp> ttl_expiry(core::Timestamp source, const commit::TtlDuration& ttl) {
  if (ttl.is_zero()) {
    return std::unexpected(StorageApiError::invalid_argument("ttl", "ttl duration must be greater than zero"));
  }
  uint64_t micros = 0;
  if (__builtin_mul_overflow(ttl.seconds, uint64_t{1'000'000}, &micros) ||
      __builtin_add_overflow(micros, uint64_t{ttl.nanos / 1'000}, &micros)) {
    return std::unexpected(StorageApiError::invalid_argument("ttl", "ttl duration is too large"));
  }
  uint64_t expiry = 0;
  if (__builtin_add_overflow(source.get(), micros, &expiry)) {
    return std::unexpected(StorageApiError::invalid_argument("ttl", "ttl expiration overflows timestamp"));
  }
  return core::Timestamp(expiry);
}

ApiResult<MappedCommitBatch> map_commit_request(const commit::CommitRequest& request,
                                                storage::commit::CommitTimestampPolicy policy,
                                                storage::commit::CommitDurability durability) {
  MappedCommitBatch out;
  MORVEX_TRY(map_rows(request, request.mutations(), request.expectations(), policy, durability, out));
  return out;
}

ApiResult<MappedCommitBatch> map_commit_request(commit::CommitRequest&& request,
                                                storage::commit::CommitTimestampPolicy policy,
                                                storage::commit::CommitDurability durability) {
  MappedCommitBatch out;
  auto mapped = map_rows(request, commit::CommitRequestRows::mutations(request),
                         commit::CommitRequestRows::expectations(request), policy, durability, out);
  if (!mapped) {
    hand_back_commit_request(std::move(out.batch), request);
    return std::unexpected(std::move(mapped).error());
  }
  return out;
}

void hand_back_commit_request(storage::commit::CommitBatch&& mapped, commit::CommitRequest& request) {
  // A physical key keeps its user key behind a const accessor, so keys come
  // back as copies; this runs only on a refusal.
  std::vector<commit::CommitMutation>& mutations = commit::CommitRequestRows::mutations(request);
  MORVEX_CHECK(mapped.mutations.size() <= mutations.size(), "a mapped batch has no more rows than its request");
  for (size_t i = 0; i < mapped.mutations.size(); ++i) {
    if (auto* put = std::get_if<storage::commit::CommitPut>(&mapped.mutations[i])) {
      auto* into = std::get_if<commit::CommitPut>(&mutations[i]);
      MORVEX_CHECK(into != nullptr, "a mapped put comes from a put");
      into->key = put->key.user_key();
      into->value = std::move(put->value);
    } else {
      auto* into = std::get_if<commit::CommitDelete>(&mutations[i]);
      MORVEX_CHECK(into != nullptr, "a mapped delete comes from a delete");
      into->key = std::get_if<storage::commit::CommitDelete>(&mapped.mutations[i])->key.user_key();
    }
  }
  std::vector<commit::CommitExpectation>& expectations = commit::CommitRequestRows::expectations(request);
  const auto& facts = mapped.validation_facts.cas_facts;
  MORVEX_CHECK(facts.size() <= expectations.size(), "a mapped batch has no more facts than its request");
  for (size_t i = 0; i < facts.size(); ++i) expectations[i].key = facts[i].key.user_key();
}

}  // namespace morvex::storage::api
