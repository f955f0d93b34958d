// Partial rewrites of a live vector: a metadata patch merged into its
// metadata, or a new embedding under its metadata. Either writes the key's
// next revision in one put. A deleted or never written key is left alone, so
// an update never brings a deleted vector back.
#include <nlohmann/json.hpp>

#include "engine/data/vector/vector_writes.h"

namespace morvex::engine::data::vector {

namespace {

// The live row's revision is the key's latest, so one more continues the count.
uint64_t vector_update_next_revision(uint64_t current) { return current == UINT64_MAX ? current : current + 1; }

VectorUpdateOutcome vector_update_skipped(VectorKey key) {
  return VectorUpdateOutcome{std::nullopt, std::nullopt, std::move(key), false};
}

// The rewritten record as the one put of its commit.
EngineResult<VectorUpdateOutcome> vector_update_commit(const VectorStore& store,
                                                       const branch::BranchCatalogRecord& record,
                                                       persistence::RowAddress address, VectorRecord written) {
  MORVEX_ASSIGN_OR_RETURN(auto value, encode_vector_record(written));
  std::vector<persistence::RowMutation> mutations;
  mutations.push_back(persistence::RowPut{std::move(address), std::move(value)});
  MORVEX_ASSIGN_OR_RETURN(auto receipt, store.commit_batch(record, std::move(mutations)));
  return VectorUpdateOutcome{written.vector_revision, receipt, std::move(written.key), true};
}

}  // namespace

EngineResult<VectorUpdateOutcome> VectorWrites::update_metadata(const VectorCollectionName& collection, VectorKey key,
                                                                const VectorMetadataPatch& patch) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_TRY(store_.require_collection_config_with_generation(record, collection, read_latest()));
  auto address = store_.vector_address(record, collection, key);
  MORVEX_ASSIGN_OR_RETURN(auto row, store_.persistence().read_row(address, read_latest()));
  if (!row || row->tombstone) return vector_update_skipped(std::move(key));
  MORVEX_ASSIGN_OR_RETURN(auto stored, store_.vector_record_from_row(collection, key, *row));

  nlohmann::json merged = stored.metadata ? stored.metadata->value() : nlohmann::json::object();
  for (const auto& [name, value] : patch.members().items()) merged[name] = value;
  MORVEX_ASSIGN_OR_RETURN(auto metadata, VectorMetadata::create(std::move(merged)));

  VectorRecord written{collection, std::move(key), vector_update_next_revision(stored.vector_revision),
                       std::move(stored.embedding), std::move(metadata)};
  return vector_update_commit(store_, record, std::move(address), std::move(written));
}

EngineResult<VectorUpdateOutcome> VectorWrites::update_embedding(const VectorCollectionName& collection, VectorKey key,
                                                                 VectorEmbedding embedding) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto lookup,
                          store_.require_collection_config_with_generation(record, collection, read_latest()));
  if (embedding.dimension() != lookup.config.dimension()) {
    return std::unexpected(vector_dimension_mismatch(lookup.config.dimension(), embedding.dimension()));
  }
  auto address = store_.vector_address(record, collection, key);
  MORVEX_ASSIGN_OR_RETURN(auto row, store_.persistence().read_row(address, read_latest()));
  if (!row || row->tombstone) return vector_update_skipped(std::move(key));
  MORVEX_ASSIGN_OR_RETURN(auto stored, store_.vector_record_from_row(collection, key, *row));

  VectorRecord written{collection, std::move(key), vector_update_next_revision(stored.vector_revision),
                       std::move(embedding), std::move(stored.metadata)};
  return vector_update_commit(store_, record, std::move(address), std::move(written));
}

}  // namespace morvex::engine::data::vector
