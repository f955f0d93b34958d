#include "executor/types/vector_commands/vector_batch_commands.h"

#include <array>

namespace morvex::executor::types::vector_commands {

namespace cj = core::json;

namespace {

constexpr std::array<cj::FieldSpec, 4> kVectorBatchUpsertFields{
    {kVectorBranchField, kVectorSpaceField, kVectorCollectionField, {"entries", true}}};
constexpr std::array<cj::FieldSpec, 4> kVectorBatchKeysFields{
    {kVectorBranchField, kVectorSpaceField, kVectorCollectionField, {"keys", true}}};

template <class R>
VectorReadResult<R> read_vector_batch_keys(const cj::JsonContent& body, std::string_view variant) {
  return read_vector_body<R>(body, kVectorBatchKeysFields, variant, &R::branch, &R::space, &R::collection, &R::keys);
}

template <class R>
void write_vector_batch_keys(cj::JsonWriter& writer, std::string_view tag, const R& record) {
  write_vector_body(writer, tag, record, kVectorBatchKeysFields, &R::branch, &R::space, &R::collection, &R::keys);
}

}  // namespace

VectorReadResult<VectorBatchUpsert> read_vector_batch_upsert(const cj::JsonContent& body) {
  using R = VectorBatchUpsert;
  return read_vector_body<R>(body, kVectorBatchUpsertFields, "VectorBatchUpsert", &R::branch, &R::space,
                             &R::collection, &R::entries);
}

VectorReadResult<VectorBatchGet> read_vector_batch_get(const cj::JsonContent& body) {
  return read_vector_batch_keys<VectorBatchGet>(body, "VectorBatchGet");
}

VectorReadResult<VectorBatchExists> read_vector_batch_exists(const cj::JsonContent& body) {
  return read_vector_batch_keys<VectorBatchExists>(body, "VectorBatchExists");
}

VectorReadResult<VectorBatchDelete> read_vector_batch_delete(const cj::JsonContent& body) {
  return read_vector_batch_keys<VectorBatchDelete>(body, "VectorBatchDelete");
}

void VectorBatchUpsert::serialize(cj::JsonWriter& writer) const {
  using R = VectorBatchUpsert;
  write_vector_body(writer, "vector_batch_upsert", *this, kVectorBatchUpsertFields, &R::branch, &R::space,
                    &R::collection, &R::entries);
}

void VectorBatchGet::serialize(cj::JsonWriter& writer) const {
  write_vector_batch_keys(writer, "vector_batch_get", *this);
}

void VectorBatchExists::serialize(cj::JsonWriter& writer) const {
  write_vector_batch_keys(writer, "vector_batch_exists", *this);
}

void VectorBatchDelete::serialize(cj::JsonWriter& writer) const {
  write_vector_batch_keys(writer, "vector_batch_delete", *this);
}

}  // namespace morvex::executor::types::vector_commands
