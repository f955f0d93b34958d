// StorageSeededBranch: the branch a new database opens with. Every new
// database starts with the branch whose sixteen id bytes are 0x01 (the
// engine's default branch), generation 1, without a creation version; the
// open of a runtime names it beside its open plan.
//
// A plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "core/branch.h"
#include "core/version.h"

namespace morvex::storage::lifecycle {

struct StorageSeededBranch {
  core::BranchId branch_id = default_branch_id();
  // Checked by the branch catalog when the runtime builds it (nonzero).
  uint64_t generation = 1;
  std::optional<core::CommitVersion> created_at;

  static constexpr core::BranchId default_branch_id() {
    core::BranchId::Bytes bytes{};
    for (auto& byte : bytes) byte = 0x01;
    return core::BranchId(bytes);
  }
  bool operator==(const StorageSeededBranch&) const = default;
};

}  // namespace morvex::storage::lifecycle
