// KvBranchAdapter: KV entries in the branch workflows. An entity is one KV
// row of a space (tag `k`): its identity is the key's bytes, its value the
// stored value bytes, reported unchanged. KV entries are compared, previewed
// and promoted.
//
// Stateless; any thread.
#pragma once

#include "engine/branch/capability_branch_adapter.h"

namespace morvex::engine::data::kv {

class KvBranchAdapter final : public branch::CapabilityBranchAdapter {
 public:
  branch::ComparedCapability capability() const override { return branch::ComparedCapability::Kv; }
  // A key outside the space is `engine_codes::kDataLossKvKey`; one ending right
  // after the space frame is the empty key (`engine_codes::kInvalidArgumentKvKey`);
  // a live row without a value is `engine_codes::kDataLossKvValue`.
  diagnostics::EngineResult<branch::ComparableEntity> interpret_row(
      const ProductSpace& space, const persistence::PersistenceReadRow& row) const override;
  diagnostics::EngineResult<branch::EntityBytes> authored_value(std::span<const uint8_t> stored) const override;
};

}  // namespace morvex::engine::data::kv
