/*
 * Turns stored vector and collection rows into the entities that branch comparison works on. Each
 * interpret_row first runs its own key decoder, then hands the row to the shared entity_of, which
 * strips the space prefix and settles deletions and absent values. The adapters differ in the
 * decoder, the error texts and what authored_value reports.
 */
#include "engine/data/vector/vector_branch_adapter.h"

#include <algorithm>

#include "engine/data/vector/vector_record.h"
#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/data_model_keys.h"

namespace morvex::engine::data::vector {

using diagnostics::EngineError;
using diagnostics::EngineResult;

namespace vector_branch_adapter {
namespace {

// What differs between the two row kinds when entity_of fails. The views own no text, so they must
// point at strings that outlive the table.
struct RowCodes {
  std::string_view key_code;
  std::string_view outside_message;
  std::string_view value_code;
  std::string_view missing_value_message;
};

constexpr RowCodes kVectorRow{engine_codes::kDataLossVectorKey, "stored vector row key is outside the requested space",
                              engine_codes::kDataLossVectorRecord, "stored vector row is present but carries no value"};
constexpr RowCodes kCollectionRow{
    engine_codes::kDataLossVectorCollectionKey, "stored vector collection row key is outside the requested space",
    engine_codes::kDataLossVectorCollection, "stored vector collection row is present but carries no value"};

// Everything after the key decoder: the identity is the key without the
// space prefix, a deletion marker has no value.
EngineResult<branch::ComparableEntity> entity_of(const persistence::PersistenceReadRow& row,
                                                 std::span<const uint8_t> prefix, const RowCodes& codes) {
  // The length test comes first because the comparison walks the whole prefix and would read past
  // the end of a shorter key.
  if (row.key.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), row.key.begin())) {
    return std::unexpected(EngineError::build(codes.key_code, std::string(codes.outside_message)));
  }
  // With a 5-byte prefix, a 12-byte key leaves a 7-byte identity.
  branch::ComparableEntity entity{
      .identity = branch::EntityBytes(row.key.begin() + static_cast<ptrdiff_t>(prefix.size()), row.key.end()),
      .value = std::nullopt,
      .version = row.commit_version};
  // This precedes the value check, so a deletion is returned with its commit version and no value
  // instead of being reported as data loss.
  if (row.tombstone) return entity;
  if (!row.value) {
    return std::unexpected(EngineError::build(codes.value_code, std::string(codes.missing_value_message)));
  }
  entity.value = *row.value;
  return entity;
}

}  // namespace
}  // namespace vector_branch_adapter

EngineResult<branch::ComparableEntity> VectorBranchAdapter::interpret_row(
    const kv::ProductSpace& space, const persistence::PersistenceReadRow& row) const {
  // The decoded key is not used; the call is there so that a malformed key fails with the
  // decoder's error before entity_of slices it.
  MORVEX_TRY(persistence::decode_vector_key(space, row.key));
  return vector_branch_adapter::entity_of(row, space_prefix(space), vector_branch_adapter::kVectorRow);
}

EngineResult<branch::EntityBytes> VectorBranchAdapter::authored_value(std::span<const uint8_t> stored) const {
  // The entity built by interpret_row keeps the full stored bytes, so two rows can differ there
  // and still agree on this payload.
  return stored_record_payload(stored);
}

EngineResult<branch::ComparableEntity> VectorCollectionBranchAdapter::interpret_row(
    const kv::ProductSpace& space, const persistence::PersistenceReadRow& row) const {
  // As for vectors, decoding serves only to validate the key.
  MORVEX_TRY(persistence::decode_vector_collection_name(space, row.key));
  return vector_branch_adapter::entity_of(row, space_prefix(space), vector_branch_adapter::kCollectionRow);
}

EngineResult<branch::EntityBytes> VectorCollectionBranchAdapter::authored_value(
    std::span<const uint8_t> stored) const {
  // The bytes are copied without being parsed, so any difference in the stored encoding counts as
  // a different authored value.
  return branch::EntityBytes(stored.begin(), stored.end());
}

}  // namespace morvex::engine::data::vector
