// Collections and their embedding models: create, delete (forced: the
// collection row and every visible vector in one commit), describe (vectors
// counted by a scan, never a stored counter), list by name, and the model a
// collection records once and keeps for its life.
#include <algorithm>
#include <string>

#include "engine/data/vector/vector_collection_record.h"
#include "engine/data/vector/vector_collections.h"
#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/data_model_keys.h"
#include "engine/persistence/row_key.h"

namespace morvex::engine::data::vector {

namespace {

// A read can return the tombstone of a deleted collection, so a row being present is not enough;
// absent and deleted both mean that the collection does not exist.
bool vector_collection_row_live(const std::optional<persistence::PersistenceReadRow>& row) {
  return row && !row->tombstone;
}

EngineError vector_collection_op_missing() {
  return EngineError::build(engine_codes::kNotFoundVectorCollection, "vector collection does not exist");
}

}  // namespace

// Scans the whole collection, so the cost grows with its rows, tombstones included. Five rows of
// which two are tombstones count as 3.
EngineResult<uint64_t> VectorCollections::count_visible_vectors(const branch::BranchCatalogRecord& record,
                                                                const VectorCollectionName& collection) const {
  MORVEX_ASSIGN_OR_RETURN(auto rows, store_.scan_collection_rows(record, collection, read_latest(), std::nullopt));
  return static_cast<uint64_t>(
      std::count_if(rows.begin(), rows.end(), [](const persistence::PersistenceReadRow& row) { return !row.tombstone; }));
}

// Reads the row first and refuses a live one, so an existing configuration is not overwritten. A
// tombstone does not block the name: a deleted collection can be created again.
EngineResult<VectorCollectionInfo> VectorCollections::create_collection(VectorCollectionName collection,
                                                                        VectorConfig config) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  auto address = store_.collection_address(record, collection);
  MORVEX_ASSIGN_OR_RETURN(auto row, store_.persistence().read_row(address, read_latest()));
  if (vector_collection_row_live(row)) {
    return std::unexpected(
        EngineError::build(engine_codes::kAlreadyExistsVectorCollection, "vector collection already exists"));
  }
  MORVEX_ASSIGN_OR_RETURN(auto value, encode_collection_config(collection, config));
  std::vector<persistence::RowMutation> mutations;
  mutations.push_back(persistence::RowPut{std::move(address), std::move(value)});
  MORVEX_ASSIGN_OR_RETURN(auto receipt, store_.commit_batch(record, std::move(mutations)));
  // The count is given as 0 without a scan; version and timestamp are those of the commit just
  // made.
  return VectorCollectionInfo{std::move(collection), config.dimension(), config.metric(), 0,
                              config.embedding_model(), receipt.version,  receipt.timestamp};
}

// Returns false, not an error, when there is no live collection, and true once the delete is
// committed. Without `force` a single live vector refuses the call.
EngineResult<bool> VectorCollections::delete_collection(const VectorCollectionName& collection, bool force) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  auto address = store_.collection_address(record, collection);
  MORVEX_ASSIGN_OR_RETURN(auto row, store_.persistence().read_row(address, read_latest()));
  if (!vector_collection_row_live(row)) return false;
  MORVEX_ASSIGN_OR_RETURN(auto rows, store_.scan_collection_rows(record, collection, read_latest(), std::nullopt));
  std::vector<persistence::RowMutation> mutations;
  // The collection row goes into the same batch as its vectors, so neither can be removed without
  // the other.
  mutations.push_back(persistence::RowDelete{std::move(address)});
  for (auto& vector_row : rows) {
    // Vectors already deleted need no second delete and do not make the collection non-empty: one
    // with nothing but tombstones is deleted without `force`.
    if (vector_row.tombstone) continue;
    // Returning here leaves the store unchanged, since the mutations so far exist only in memory.
    if (!force) {
      return std::unexpected(EngineError::build(engine_codes::kFailedPreconditionVectorCollectionNotEmpty,
                                                "vector collection `" + collection.as_str() +
                                                    "` contains visible data; retry with force=true to delete it"));
    }
    // With three live vectors and one tombstone, a forced delete commits four mutations: the
    // collection row and the three vectors.
    mutations.push_back(persistence::RowDelete{
        persistence::RowAddress{std::move(vector_row.key), record.storage_branch_id, persistence::RowClass::Vector}});
  }
  // Always one commit: storage refuses it whole beyond its per-commit bound.
  MORVEX_TRY(store_.commit_batch(record, std::move(mutations)));
  return true;
}

// Shared by describing, listing and declaring a model. Callers filter out tombstones first,
// because a row without a value is treated here as data loss.
EngineResult<VectorCollectionInfo> VectorCollections::collection_info_from_row(
    const branch::BranchCatalogRecord& record, const persistence::PersistenceReadRow& row) const {
  MORVEX_ASSIGN_OR_RETURN(auto name, persistence::decode_vector_collection_name(store_.space(), row.key));
  if (!row.value) {
    return std::unexpected(
        EngineError::build(engine_codes::kDataLossVectorCollection, "stored vector collection row is missing a value"));
  }
  // Passing the name from the key makes the decoder check it against the name stored in the value.
  MORVEX_ASSIGN_OR_RETURN(auto config, decode_collection_config(name, *row.value));
  // Has to run before the return below, which moves the name away. Every info built here therefore
  // costs one scan of that collection's vectors.
  MORVEX_ASSIGN_OR_RETURN(uint64_t count, count_visible_vectors(record, name));
  // Version and timestamp come from the collection row, not from the vectors counted above.
  return VectorCollectionInfo{std::move(name),
                              config.dimension(),
                              config.metric(),
                              count,
                              config.embedding_model(),
                              core::CommitVersion(row.commit_version),
                              core::Timestamp(row.commit_timestamp)};
}

// A missing or deleted collection is an empty optional; an error means that the read or the
// decoding failed.
EngineResult<std::optional<VectorCollectionInfo>> VectorCollections::collection_info(
    const VectorCollectionName& collection) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto row,
                          store_.persistence().read_row(store_.collection_address(record, collection), read_latest()));
  if (!vector_collection_row_live(row)) return std::optional<VectorCollectionInfo>();
  MORVEX_ASSIGN_OR_RETURN(auto info, collection_info_from_row(record, *row));
  return std::optional<VectorCollectionInfo>(std::move(info));
}

// Each live collection gets its own vector count, so listing scans the vectors of the whole space.
// One damaged row fails the entire list instead of being left out.
EngineResult<std::vector<VectorCollectionInfo>> VectorCollections::list_collections() const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  const auto prefix = persistence::encode_user_key(persistence::RowTag::VectorCollection, store_.space().as_str(), {});
  MORVEX_ASSIGN_OR_RETURN(auto rows, store_.persistence().scan_prefix_inner(
                                         record.storage_branch_id, persistence::RowClass::VectorCollection, prefix,
                                         read_latest(), std::nullopt, std::nullopt));
  std::vector<VectorCollectionInfo> infos;
  for (const auto& row : rows) {
    if (row.tombstone) continue;
    MORVEX_ASSIGN_OR_RETURN(auto info, collection_info_from_row(record, row));
    infos.push_back(std::move(info));
  }
  // Scans order names shorter-first (they sit behind their length).
  std::stable_sort(infos.begin(), infos.end(), [](const VectorCollectionInfo& a, const VectorCollectionInfo& b) {
    return a.name.as_str() < b.name.as_str();
  });
  return infos;
}

// A check that writes nothing. It passes when no model is recorded or the recorded one is equal,
// and fails only for a different one, so passing does not mean that a model is recorded.
EngineResult<void> VectorCollections::require_embedding_model(const VectorCollectionName& collection,
                                                              const EmbeddingModelId& model) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto lookup,
                          store_.require_collection_config_with_generation(record, collection, read_latest()));
  const auto& recorded = lookup.config.embedding_model();
  if (!recorded || *recorded == model) return {};
  return std::unexpected(EngineError::build(
      engine_codes::kFailedPreconditionEmbeddingModelMismatch,
      "vector collection `" + collection.as_str() + "` stores vectors from `" + recorded->as_str() + "`; `" +
          model.as_str() + "` would mix two models in one collection, whose distances are not comparable"));
}

// Records a model on a collection that has none. Vectors already stored are left as they are; only
// the collection row is rewritten.
EngineResult<VectorCollectionInfo> VectorCollections::declare_embedding_model(const VectorCollectionName& collection,
                                                                              EmbeddingModelId model) const {
  // Done first so that a different recorded model ends in the mismatch error before anything else
  // is read or written.
  MORVEX_TRY(require_embedding_model(collection, model));
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  auto address = store_.collection_address(record, collection);
  MORVEX_ASSIGN_OR_RETURN(auto row, store_.persistence().read_row(address, read_latest()));
  // The row is read anew after the check above, so its existence has to be tested again for this
  // read.
  if (!vector_collection_row_live(row)) return std::unexpected(vector_collection_op_missing());
  MORVEX_ASSIGN_OR_RETURN(auto info, collection_info_from_row(record, *row));
  // Declaring a recorded model again commits nothing and returns the existing version and
  // timestamp.
  if (info.embedding_model) return info;
  // The put replaces the whole value, so dimension and metric are taken over from the stored row.
  // With both unchanged, adding a model where none was is a change vectors_survive_config_change
  // accepts.
  MORVEX_ASSIGN_OR_RETURN(auto config, VectorConfig::create(info.dimension, info.metric));
  // Passed without a move because the returned info still needs the model below.
  config = config.with_embedding_model(model);
  MORVEX_ASSIGN_OR_RETURN(auto value, encode_collection_config(collection, config));
  std::vector<persistence::RowMutation> mutations;
  mutations.push_back(persistence::RowPut{std::move(address), std::move(value)});
  MORVEX_ASSIGN_OR_RETURN(auto receipt, store_.commit_batch(record, std::move(mutations)));
  // The info was built from the old row, so the model, version and timestamp are replaced with the
  // new ones; the vector count stays as scanned before the commit.
  info.embedding_model = std::move(model);
  info.version = receipt.version;
  info.timestamp = receipt.timestamp;
  return info;
}

// Looks the model up in the configuration visible at `selector`, not in the current one. If a
// model was declared at time 20, a lookup at time 10 still fails as missing, while one for the
// latest state finds it.
EngineResult<EmbeddingModelId> VectorCollections::recorded_embedding_model_with_selector(
    const VectorCollectionName& collection, const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto lookup, store_.require_collection_config_with_generation(record, collection, selector));
  if (lookup.config.embedding_model()) return *lookup.config.embedding_model();
  const std::string& name = collection.as_str();
  // The selector also picks the wording: advice to declare a model helps only for the current
  // state, since a later declaration does not change what an earlier snapshot recorded.
  std::string message =
      selector ? "vector collection `" + name +
                     "` recorded no embedding model as of the requested snapshot, so text cannot be searched against "
                     "it; a model declared since does not vouch for the vectors it held then \u2014 pass a vector "
                     "directly"
               : "vector collection `" + name +
                     "` records no embedding model, so text cannot be embedded for it; declare one with `vector "
                     "collection set-embedding-model " +
                     name + " <model>`, or pass a vector directly";
  return std::unexpected(EngineError::build(engine_codes::kFailedPreconditionEmbeddingModelMissing, std::move(message)));
}

EngineResult<EmbeddingModelId> VectorCollections::recorded_embedding_model(
    const VectorCollectionName& collection) const {
  return recorded_embedding_model_with_selector(collection, read_latest());
}

// Uses the configuration as of `at`, so the result can differ from recorded_embedding_model for
// the same collection.
EngineResult<EmbeddingModelId> VectorCollections::recorded_embedding_model_at(const VectorCollectionName& collection,
                                                                              core::Timestamp at) const {
  return recorded_embedding_model_with_selector(collection, read_at_timestamp(at));
}

}  // namespace morvex::engine::data::vector
