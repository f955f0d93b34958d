#include "executor/types/vector_commands/vector_write_commands.h"

#include <array>

namespace morvex::executor::types::vector_commands {

namespace cj = core::json;

namespace {

constexpr cj::FieldSpec kVectorKeyField{"key", true};
constexpr cj::FieldSpec kVectorTextField{"text", false};

constexpr std::array<cj::FieldSpec, 7> kVectorUpsertFields{{kVectorBranchField, kVectorSpaceField,
                                                            kVectorCollectionField, kVectorKeyField,
                                                            kVectorComponentsField, kVectorTextField,
                                                            {"metadata", false}}};
constexpr std::array<cj::FieldSpec, 5> kVectorUpdateMetadataFields{
    {kVectorBranchField, kVectorSpaceField, kVectorCollectionField, kVectorKeyField, {"patch", true}}};
constexpr std::array<cj::FieldSpec, 6> kVectorUpdateEmbeddingFields{{kVectorBranchField, kVectorSpaceField,
                                                                     kVectorCollectionField, kVectorKeyField,
                                                                     kVectorComponentsField, kVectorTextField}};
constexpr std::array<cj::FieldSpec, 4> kVectorDeleteFields{
    {kVectorBranchField, kVectorSpaceField, kVectorCollectionField, kVectorKeyField}};
constexpr std::array<cj::FieldSpec, 4> kVectorDeleteByFilterFields{
    {kVectorBranchField, kVectorSpaceField, kVectorCollectionField, {"filter", true}}};
constexpr std::array<cj::FieldSpec, 3> kVectorDeleteAllFields{
    {kVectorBranchField, kVectorSpaceField, kVectorCollectionField}};

}  // namespace

VectorReadResult<VectorUpsert> read_vector_upsert(const cj::JsonContent& body) {
  using R = VectorUpsert;
  return read_vector_body<R>(body, kVectorUpsertFields, "VectorUpsert", &R::branch, &R::space, &R::collection,
                             &R::key, &R::vector, &R::text, &R::metadata);
}

VectorReadResult<VectorUpdateMetadata> read_vector_update_metadata(const cj::JsonContent& body) {
  using R = VectorUpdateMetadata;
  return read_vector_body<R>(body, kVectorUpdateMetadataFields, "VectorUpdateMetadata", &R::branch, &R::space,
                             &R::collection, &R::key, &R::patch);
}

VectorReadResult<VectorUpdateEmbedding> read_vector_update_embedding(const cj::JsonContent& body) {
  using R = VectorUpdateEmbedding;
  return read_vector_body<R>(body, kVectorUpdateEmbeddingFields, "VectorUpdateEmbedding", &R::branch, &R::space,
                             &R::collection, &R::key, &R::vector, &R::text);
}

VectorReadResult<VectorDelete> read_vector_delete(const cj::JsonContent& body) {
  using R = VectorDelete;
  return read_vector_body<R>(body, kVectorDeleteFields, "VectorDelete", &R::branch, &R::space, &R::collection,
                             &R::key);
}

VectorReadResult<VectorDeleteByFilter> read_vector_delete_by_filter(const cj::JsonContent& body) {
  using R = VectorDeleteByFilter;
  return read_vector_body<R>(body, kVectorDeleteByFilterFields, "VectorDeleteByFilter", &R::branch, &R::space,
                             &R::collection, &R::filter);
}

VectorReadResult<VectorDeleteAll> read_vector_delete_all(const cj::JsonContent& body) {
  using R = VectorDeleteAll;
  return read_vector_body<R>(body, kVectorDeleteAllFields, "VectorDeleteAll", &R::branch, &R::space, &R::collection);
}

void VectorUpsert::serialize(cj::JsonWriter& writer) const {
  using R = VectorUpsert;
  write_vector_body(writer, "vector_upsert", *this, kVectorUpsertFields, &R::branch, &R::space, &R::collection,
                    &R::key, &R::vector, &R::text, &R::metadata);
}

void VectorUpdateMetadata::serialize(cj::JsonWriter& writer) const {
  using R = VectorUpdateMetadata;
  write_vector_body(writer, "vector_update_metadata", *this, kVectorUpdateMetadataFields, &R::branch, &R::space,
                    &R::collection, &R::key, &R::patch);
}

void VectorUpdateEmbedding::serialize(cj::JsonWriter& writer) const {
  using R = VectorUpdateEmbedding;
  write_vector_body(writer, "vector_update_embedding", *this, kVectorUpdateEmbeddingFields, &R::branch, &R::space,
                    &R::collection, &R::key, &R::vector, &R::text);
}

void VectorDelete::serialize(cj::JsonWriter& writer) const {
  using R = VectorDelete;
  write_vector_body(writer, "vector_delete", *this, kVectorDeleteFields, &R::branch, &R::space, &R::collection,
                    &R::key);
}

void VectorDeleteByFilter::serialize(cj::JsonWriter& writer) const {
  using R = VectorDeleteByFilter;
  write_vector_body(writer, "vector_delete_by_filter", *this, kVectorDeleteByFilterFields, &R::branch, &R::space,
                    &R::collection, &R::filter);
}

void VectorDeleteAll::serialize(cj::JsonWriter& writer) const {
  using R = VectorDeleteAll;
  write_vector_body(writer, "vector_delete_all", *this, kVectorDeleteAllFields, &R::branch, &R::space,
                    &R::collection);
}

}  // namespace morvex::executor::types::vector_commands
