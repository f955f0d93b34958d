// Validation of the storage API's commit request.
#include "storage/api/api_commit_batch.h"

#include <set>
#include <span>
#include <utility>

#include "core/enum_names.h"

namespace morvex::storage::api::commit {

// Builds a commit batch only from mutations that pass validation. Both factories meet in
// create_conditional, with create passing an empty list of expectations; it checks the mutations
// first and then moves them into the batch, so a rejected list yields an error and no batch.
// Expectations and options go in unexamined here. The durability name table stands apart from that
// path.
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

// Stops at the first fault in list order. Two puts of one key, the second with a zero ttl, report
// the ttl and not the duplicate. A put without a ttl passes that check.
ApiResult<void> validate_mutations(std::span<const CommitMutation> mutations) {
  if (mutations.empty()) {
    return std::unexpected(
        StorageApiError::invalid_argument("mutations", "commit batch must contain at least one mutation"));
  }
  // Borrowed pairs: the mutations outlive the set.
  std::set<std::pair<StorageSpaceId, std::span<const uint8_t>>,
           decltype([](const auto& a, const auto& b) {
             // The space decides first, so equal key bytes in two spaces are not duplicates.
             // Within a space, bytes decide, and a prefix sorts earlier: {1} and {1, 0} are
             // distinct keys.
             if (a.first != b.first) return a.first < b.first;
             return std::lexicographical_compare(a.second.begin(), a.second.end(), b.second.begin(),
                                                 b.second.end());
           })>
      seen;
  for (const CommitMutation& mutation : mutations) {
    // A mutation's own time-to-live is judged before its key is compared.
    if (const auto* put = std::get_if<CommitPut>(&mutation); put != nullptr && put->ttl && put->ttl->is_zero()) {
      return std::unexpected(StorageApiError::invalid_argument("ttl", "ttl duration must be greater than zero"));
    }
    // A single mutation cannot repeat a key: only batches pay for the set.
    if (mutations.size() == 1) break;
    // The lambda takes the mutation by reference because the span points into its key; a by-value
    // parameter would leave the span dangling.
    const auto [space, key] = std::visit(
        [](const auto& m) { return std::pair{m.storage_space, std::span<const uint8_t>(m.key)}; }, mutation);
    if (!seen.emplace(space, key).second) {
      return std::unexpected(
          StorageApiError::invalid_argument("mutations", "commit batch must not contain duplicate keys"));
    }
  }
  return {};
}

}  // namespace

ApiResult<CommitBatch> CommitBatch::create(const core::BranchId& branch_id, std::vector<CommitMutation> mutations,
                                           CommitOptions options) {
  return create_conditional(branch_id, std::move(mutations), {}, options);
}

ApiResult<CommitBatch> CommitBatch::create_conditional(const core::BranchId& branch_id,
                                                       std::vector<CommitMutation> mutations,
                                                       std::vector<CommitExpectation> expectations,
                                                       CommitOptions options) {
  MORVEX_TRY(validate_mutations(mutations));
  return CommitBatch(branch_id, std::move(mutations), std::move(expectations), options);
}

}  // namespace morvex::storage::api::commit
