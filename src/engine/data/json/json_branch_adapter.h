// JsonBranchAdapter: JSON documents in the branch workflows. An entity is one
// document row of a space (tag `j`): its identity is the document id's bytes,
// its value the stored row (format byte and record, with the document's
// version counter and update time, so equal values written at different
// times differ). A preview or promotion reports the document's JSON value
// alone, compact. Index definitions and entries never reach the adapter.
//
// Stateless; any thread.
#pragma once

#include "engine/branch/capability_branch_adapter.h"

namespace morvex::engine::data::json {

class JsonBranchAdapter final : public branch::CapabilityBranchAdapter {
 public:
  branch::ComparedCapability capability() const override { return branch::ComparedCapability::Json; }
  // Key errors are the document-key decoder's (`engine_codes::kDataLossJsonKey`); a
  // live row without a value is `engine_codes::kDataLossJsonDocument`.
  diagnostics::EngineResult<branch::ComparableEntity> interpret_row(
      const kv::ProductSpace& space, const persistence::PersistenceReadRow& row) const override;
  // The compact text of the stored record's `value`; `engine_codes::kDataLossJsonDocument` otherwise.
  diagnostics::EngineResult<branch::EntityBytes> authored_value(std::span<const uint8_t> stored) const override;
};

}  // namespace morvex::engine::data::json
