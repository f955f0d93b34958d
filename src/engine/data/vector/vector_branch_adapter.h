// The two adapters that bring vector rows into branch comparison, preview and
// promotion. A vector is one entity per (collection, key): its identity is the
// row key after the space prefix (length-prefixed collection name, then the
// raw vector key), so identities sort like the row keys and write_mutation
// rebuilds the exact key. Vectors are promoted entity by entity and report
// their embedding and metadata alone, so a re-write that only moved the
// revision counter reads as the same authored value.
//
// A collection is one entity per configuration row. Collections are compared
// but never promoted through the generic three-way rule: whether the vectors
// in a collection stay valid depends on its configuration, so their
// promotion is planned on its own (vector_collection_promotion.h).
//
// Stateless; any thread.
#pragma once

#include "engine/branch/capability_branch_adapter.h"

namespace morvex::engine::data::vector {

// Key errors are the vector key decoder's (`engine_codes::kDataLossVectorKey`); a
// live row without a value is `engine_codes::kDataLossVectorRecord`.
class VectorBranchAdapter final : public branch::CapabilityBranchAdapter {
 public:
  branch::ComparedCapability capability() const override { return branch::ComparedCapability::Vector; }
  diagnostics::EngineResult<branch::ComparableEntity> interpret_row(
      const kv::ProductSpace& space, const persistence::PersistenceReadRow& row) const override;
  // The stored record's payload (embedding and metadata); the record
  // reader's error for bytes that are not a stored vector record.
  diagnostics::EngineResult<branch::EntityBytes> authored_value(std::span<const uint8_t> stored) const override;
};

// Key errors are the collection key decoder's
// (`engine_codes::kDataLossVectorCollectionKey`); a live row without a value is
// `engine_codes::kDataLossVectorCollection`.
class VectorCollectionBranchAdapter final : public branch::CapabilityBranchAdapter {
 public:
  branch::ComparedCapability capability() const override { return branch::ComparedCapability::VectorCollection; }
  diagnostics::EngineResult<branch::ComparableEntity> interpret_row(
      const kv::ProductSpace& space, const persistence::PersistenceReadRow& row) const override;
  // The stored configuration bytes, version byte included; never fails.
  diagnostics::EngineResult<branch::EntityBytes> authored_value(std::span<const uint8_t> stored) const override;
};

}  // namespace morvex::engine::data::vector
