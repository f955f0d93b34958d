#include "executor/types/vector_commands/vector_collection_commands.h"

#include <array>

namespace morvex::executor::types::vector_commands {

namespace cj = core::json;

namespace {

constexpr std::array<cj::FieldSpec, 6> kVectorCreateCollectionFields{
    {kVectorBranchField, kVectorSpaceField, kVectorCollectionField, {"dimension", true}, {"metric", true},
     {"embedding_model", false}}};
constexpr std::array<cj::FieldSpec, 4> kVectorDeleteCollectionFields{
    {kVectorBranchField, kVectorSpaceField, kVectorCollectionField, {"force", false, {}, nullptr, true}}};
constexpr std::array<cj::FieldSpec, 2> kVectorListCollectionsFields{{kVectorBranchField, kVectorSpaceField}};
constexpr std::array<cj::FieldSpec, 3> kVectorCollectionStatsFields{
    {kVectorBranchField, kVectorSpaceField, kVectorCollectionField}};
constexpr std::array<cj::FieldSpec, 4> kVectorSetEmbeddingModelFields{
    {kVectorBranchField, kVectorSpaceField, kVectorCollectionField, {"model", true}}};

}  // namespace

VectorReadResult<VectorCreateCollection> read_vector_create_collection(const cj::JsonContent& body) {
  using R = VectorCreateCollection;
  return read_vector_body<R>(body, kVectorCreateCollectionFields, "VectorCreateCollection", &R::branch, &R::space,
                             &R::collection, &R::dimension, &R::metric, &R::embedding_model);
}

VectorReadResult<VectorDeleteCollection> read_vector_delete_collection(const cj::JsonContent& body) {
  using R = VectorDeleteCollection;
  return read_vector_body<R>(body, kVectorDeleteCollectionFields, "VectorDeleteCollection", &R::branch, &R::space,
                             &R::collection, &R::force);
}

VectorReadResult<VectorListCollections> read_vector_list_collections(const cj::JsonContent& body) {
  using R = VectorListCollections;
  return read_vector_body<R>(body, kVectorListCollectionsFields, "VectorListCollections", &R::branch, &R::space);
}

VectorReadResult<VectorCollectionStats> read_vector_collection_stats(const cj::JsonContent& body) {
  using R = VectorCollectionStats;
  return read_vector_body<R>(body, kVectorCollectionStatsFields, "VectorCollectionStats", &R::branch, &R::space,
                             &R::collection);
}

VectorReadResult<VectorSetEmbeddingModel> read_vector_set_embedding_model(const cj::JsonContent& body) {
  using R = VectorSetEmbeddingModel;
  return read_vector_body<R>(body, kVectorSetEmbeddingModelFields, "VectorSetEmbeddingModel", &R::branch,
                             &R::space, &R::collection, &R::model);
}

void VectorCreateCollection::serialize(cj::JsonWriter& writer) const {
  using R = VectorCreateCollection;
  write_vector_body(writer, "vector_create_collection", *this, kVectorCreateCollectionFields, &R::branch, &R::space,
                    &R::collection, &R::dimension, &R::metric, &R::embedding_model);
}

void VectorDeleteCollection::serialize(cj::JsonWriter& writer) const {
  using R = VectorDeleteCollection;
  write_vector_body(writer, "vector_delete_collection", *this, kVectorDeleteCollectionFields, &R::branch, &R::space,
                    &R::collection, &R::force);
}

void VectorListCollections::serialize(cj::JsonWriter& writer) const {
  using R = VectorListCollections;
  write_vector_body(writer, "vector_list_collections", *this, kVectorListCollectionsFields, &R::branch, &R::space);
}

void VectorCollectionStats::serialize(cj::JsonWriter& writer) const {
  using R = VectorCollectionStats;
  write_vector_body(writer, "vector_collection_stats", *this, kVectorCollectionStatsFields, &R::branch, &R::space,
                    &R::collection);
}

void VectorSetEmbeddingModel::serialize(cj::JsonWriter& writer) const {
  using R = VectorSetEmbeddingModel;
  write_vector_body(writer, "vector_set_embedding_model", *this, kVectorSetEmbeddingModelFields, &R::branch,
                    &R::space, &R::collection, &R::model);
}

}  // namespace morvex::executor::types::vector_commands
