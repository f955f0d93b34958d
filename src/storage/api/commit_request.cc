// Validation of the storage API's commit request.
#include "storage/api/commit_request.h"

#include <algorithm>
#include <span>
#include <vector>
#include <utility>

#include "core/enum_names.h"

namespace morvex::storage::api::commit {

constexpr core::EnumName<CommitDurabilityRequest> kCommitDurabilityRequestNames[] = {
    {CommitDurabilityRequest::RuntimeDefault, "runtime_default"},
    {CommitDurabilityRequest::CacheOnly, "cache_only"},
    {CommitDurabilityRequest::Standard, "standard"},
    {CommitDurabilityRequest::Always, "always"},
};
std::string_view name(CommitDurabilityRequest request) {
  return core::enum_name(kCommitDurabilityRequestNames, request, "unknown");
}

namespace {

using MutationKey = std::pair<StorageSpaceId, std::span<const uint8_t>>;

MutationKey mutation_key_of(const CommitMutation& mutation) {
  return std::visit([](const auto& m) { return MutationKey{m.storage_space, std::span<const uint8_t>(m.key)}; },
                    mutation);
}

// Storage space first, then the key's bytes.
bool mutation_key_less(const MutationKey& a, const MutationKey& b) {
  if (a.first != b.first) return a.first < b.first;
  return std::lexicographical_compare(a.second.begin(), a.second.end(), b.second.begin(), b.second.end());
}

bool same_key(const MutationKey& a, const MutationKey& b) {
  return a.first == b.first && std::ranges::equal(a.second, b.second);
}

// Up to this many mutations a repeat is searched pair by pair.
constexpr size_t kPairwiseRepeatLimit = 16;

// Whether two of `mutations` share a key. A few mutations (an event append,
// a document with its index rows) are compared pair by pair, for less than
// allocating and sorting their keys; more take one sort of borrowed keys.
bool repeats_a_key(std::span<const CommitMutation> mutations) {
  if (mutations.size() <= kPairwiseRepeatLimit) {
    for (size_t i = 1; i < mutations.size(); ++i) {
      const MutationKey key = mutation_key_of(mutations[i]);
      for (size_t j = 0; j < i; ++j) {
        if (same_key(key, mutation_key_of(mutations[j]))) return true;
      }
    }
    return false;
  }
  std::vector<MutationKey> keys;
  keys.reserve(mutations.size());
  for (const CommitMutation& mutation : mutations) keys.push_back(mutation_key_of(mutation));
  std::sort(keys.begin(), keys.end(), mutation_key_less);
  return std::adjacent_find(keys.begin(), keys.end(), [](const MutationKey& a, const MutationKey& b) {
           return !mutation_key_less(a, b);
         }) != keys.end();
}

ApiResult<void> validate_mutations(std::span<const CommitMutation> mutations) {
  if (mutations.empty()) {
    return std::unexpected(
        StorageApiError::invalid_argument("mutations", "commit batch must contain at least one mutation"));
  }
  const auto duplicate = [] {
    return std::unexpected(
        StorageApiError::invalid_argument("mutations", "commit batch must not contain duplicate keys"));
  };
  // Keys in strictly ascending order (as a caller that sorts its batch hands
  // them over) cannot repeat; only a batch out of order is searched for a
  // repeat, among the mutations up to the first refusal, as a check
  // mutation by mutation in order would find it.
  bool ascending = true;
  for (size_t i = 0; i < mutations.size(); ++i) {
    const CommitMutation& mutation = mutations[i];
    // A mutation's own time-to-live is judged before its key is compared.
    if (const auto* put = std::get_if<CommitPut>(&mutation); put != nullptr && put->ttl && put->ttl->is_zero()) {
      if (!ascending && repeats_a_key(mutations.first(i))) return duplicate();
      return std::unexpected(StorageApiError::invalid_argument("ttl", "ttl duration must be greater than zero"));
    }
    if (ascending && i > 0 && !mutation_key_less(mutation_key_of(mutations[i - 1]), mutation_key_of(mutation))) {
      ascending = false;
    }
  }
  if (!ascending && repeats_a_key(mutations)) return duplicate();
  return {};
}

}  // namespace

ApiResult<CommitRequest> CommitRequest::create(const core::BranchId& branch_id, std::vector<CommitMutation> mutations,
                                               CommitOptions options) {
  return create_conditional(branch_id, std::move(mutations), {}, options);
}

ApiResult<CommitRequest> CommitRequest::create_conditional(const core::BranchId& branch_id,
                                                           std::vector<CommitMutation> mutations,
                                                           std::vector<CommitExpectation> expectations,
                                                           CommitOptions options) {
  MORVEX_TRY(validate_mutations(mutations));
  return CommitRequest(branch_id, std::move(mutations), std::move(expectations), options);
}

}  // namespace morvex::storage::api::commit
