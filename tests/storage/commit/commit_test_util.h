// Builders of commit batches for the commit layer's tests.
#pragma once

#include <string_view>
#include <vector>

#include "storage/commit/commit_batch.h"
#include "fixtures/rows.h"

namespace morvex::test {

inline constexpr uint8_t kBranchA = 0x11;

inline storage::commit::CommitMutation put(std::string_view key, std::string_view value = "v",
                                           uint8_t branch_fill = kBranchA, uint8_t space = 0x20) {
  return storage::commit::CommitPut{std::nullopt, pkey(key, "api", space, branch_fill), bytes_of(value)};
}
inline storage::commit::CommitMutation del(std::string_view key, uint8_t branch_fill = kBranchA) {
  return storage::commit::CommitDelete{pkey(key, "api", 0x20, branch_fill)};
}

inline storage::commit::CommitBatch batch_of(std::vector<storage::commit::CommitMutation> mutations,
                                             uint8_t branch_fill = kBranchA) {
  storage::commit::CommitBatch b;
  b.branch_id = branch(branch_fill);
  b.mutations = std::move(mutations);
  b.unconditional = true;
  return b;
}

inline storage::commit::ValidatedCommitBatch validated(storage::commit::CommitBatch b) {
  return std::move(b).validate(storage::commit::CommitRuntimeConfig{}).value();
}

}  // namespace morvex::test
