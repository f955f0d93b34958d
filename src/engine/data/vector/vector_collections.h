// VectorCollections: the space's vector collections and their embedding
// models: create, delete (forced: the collection row and every visible
// vector in one commit), describe (vectors counted by a scan, never a stored
// counter), list by name, and the model a collection records once and keeps
// for its life. Owns nothing but its borrow of the store.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/time.h"
#include "engine/data/vector/vector_embedding.h"
#include "engine/data/vector/vector_store.h"

namespace morvex::engine::data::vector {

class VectorCollections {
 public:
  explicit VectorCollections(const VectorStore& store) : store_(store) {}

  // --- collections and embedding models (vector_collections.cc) ---
  EngineResult<VectorCollectionInfo> create_collection(VectorCollectionName collection, VectorConfig config) const;
  // False when there was no live collection. Without `force` a collection
  // with visible vectors is refused; with it, the collection row and every
  // visible vector go in one commit (refused whole above the storage bound).
  EngineResult<bool> delete_collection(const VectorCollectionName& collection, bool force) const;
  EngineResult<std::optional<VectorCollectionInfo>> collection_info(const VectorCollectionName& collection) const;
  // By name bytes.
  EngineResult<std::vector<VectorCollectionInfo>> list_collections() const;
  EngineResult<VectorCollectionInfo> declare_embedding_model(const VectorCollectionName& collection,
                                                             EmbeddingModelId model) const;
  EngineResult<void> require_embedding_model(const VectorCollectionName& collection,
                                             const EmbeddingModelId& model) const;
  EngineResult<EmbeddingModelId> recorded_embedding_model(const VectorCollectionName& collection) const;
  EngineResult<EmbeddingModelId> recorded_embedding_model_at(const VectorCollectionName& collection,
                                                             core::Timestamp at) const;
  EngineResult<EmbeddingModelId> recorded_embedding_model_with_selector(const VectorCollectionName& collection,
                                                                        const ReadSelector& selector) const;

 private:
  EngineResult<VectorCollectionInfo> collection_info_from_row(const branch::BranchCatalogRecord& record,
                                                              const persistence::PersistenceReadRow& row) const;
  EngineResult<uint64_t> count_visible_vectors(const branch::BranchCatalogRecord& record,
                                               const VectorCollectionName& collection) const;

  const VectorStore& store_;
};

}  // namespace morvex::engine::data::vector
