// EventBranchAdapter: events in the branch workflows. An entity is one event
// row of a space (tag `e`): its identity is the sequence's 8 big-endian bytes,
// its value the stored event record, reported unchanged. Events are compared
// only: a log is a hash chain, so promotion never writes one entry by entry.
// Metadata and type-index rows never reach the adapter.
//
// Stateless; any thread.
#pragma once

#include "engine/branch/capability_branch_adapter.h"

namespace morvex::engine::data::event {

class EventBranchAdapter final : public branch::CapabilityBranchAdapter {
 public:
  branch::ComparedCapability capability() const override { return branch::ComparedCapability::Event; }
  // Key errors are `engine_codes::kDataLossEventKey`; a live row without a value
  // is `engine_codes::kDataLossEventRecord`.
  diagnostics::EngineResult<branch::ComparableEntity> interpret_row(
      const kv::ProductSpace& space, const persistence::PersistenceReadRow& row) const override;
  diagnostics::EngineResult<branch::EntityBytes> authored_value(std::span<const uint8_t> stored) const override;
};

}  // namespace morvex::engine::data::event
