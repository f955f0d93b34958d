// Whole-vector writes: upsert and batch_upsert. Every written record gets the
// key's next revision: one more than the revision of its newest live version,
// found in the current row or, after a delete, in the retained history, so a
// delete never resets the count. Revisions saturate instead of wrapping.
#include <map>
#include <string>

#include "engine/data/vector/vector_writes.h"

namespace morvex::engine::data::vector {

namespace {

// The first write of a key gets revision 1, and a key last seen at 7 gets 8. At UINT64_MAX the
// value stays put, since adding one would wrap to 0 and make the newest write look older than
// every earlier one.
uint64_t vector_upsert_next_revision(std::optional<uint64_t> latest) {
  if (!latest) return 1;
  return *latest == UINT64_MAX ? UINT64_MAX : *latest + 1;
}

}  // namespace

VectorBatchUpsertOutcome VectorBatchUpsertOutcome::create(std::vector<uint64_t> vector_revisions,
                                                          std::vector<bool> created,
                                                          std::optional<DataCommitReceipt> commit) {
  // Index i of both vectors describes item i of the batch, so a difference in length would attach
  // a create fact to the wrong item.
  MORVEX_CHECK(vector_revisions.size() == created.size(),
               "vector batch upsert revisions and create facts must stay positional");
  return VectorBatchUpsertOutcome(std::move(vector_revisions), std::move(created), std::move(commit));
}

// Answers from the current row when it is live and turns to the history only when that row is
// absent or a delete marker. A failed read or decode is returned as an error instead of being
// taken for a new key, which would restart its count at 1.
EngineResult<VectorRevisionState> VectorWrites::vector_revision_state(const branch::BranchCatalogRecord& record,
                                                                      const VectorCollectionName& collection,
                                                                      const VectorKey& key) const {
  const auto address = store_.vector_address(record, collection, key);
  MORVEX_ASSIGN_OR_RETURN(auto row, store_.persistence().read_row(address, read_latest()));
  if (row && !row->tombstone) {
    MORVEX_ASSIGN_OR_RETURN(auto stored, store_.vector_record_from_row(collection, key, *row));
    return VectorRevisionState{stored.vector_revision, true};
  }
  MORVEX_ASSIGN_OR_RETURN(auto history, store_.persistence().read_history(address, false));
  // The first version that is not a delete marker is taken as the newest, so the loop relies on
  // the history arriving newest first. With a marker, then revision 4, then revision 3, the result
  // is latest 4 and not live, and the next upsert writes 5.
  for (const auto& version : history) {
    if (version.tombstone) continue;
    // A damaged newest live version fails the write; older ones are never consulted.
    MORVEX_ASSIGN_OR_RETURN(auto stored, store_.vector_record_from_row(collection, key, version));
    return VectorRevisionState{stored.vector_revision, false};
  }
  return VectorRevisionState{std::nullopt, false};
}

EngineResult<VectorWriteOutcome> VectorWrites::upsert(VectorCollectionName collection, VectorKey key,
                                                      VectorEmbedding embedding,
                                                      std::optional<VectorMetadata> metadata) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto lookup,
                          store_.require_collection_config_with_generation(record, collection, read_latest()));
  // Checked before the key is read, so a vector of the wrong length ends the call with nothing
  // written.
  if (embedding.dimension() != lookup.config.dimension()) {
    return std::unexpected(vector_dimension_mismatch(lookup.config.dimension(), embedding.dimension()));
  }
  // The address has to be built and the state read before the record below takes over collection
  // and key by move.
  auto address = store_.vector_address(record, collection, key);
  MORVEX_ASSIGN_OR_RETURN(auto state, vector_revision_state(record, collection, key));
  // Tells whether a live row was missing, not whether the key is new: a key deleted at revision 4
  // is written as 5 and still reported as created.
  const bool created = !state.live;
  const uint64_t revision = vector_upsert_next_revision(state.latest);
  const VectorRecord written{std::move(collection), std::move(key), revision, std::move(embedding),
                             std::move(metadata)};
  MORVEX_ASSIGN_OR_RETURN(auto value, encode_vector_record(written));
  std::vector<persistence::RowMutation> mutations;
  mutations.push_back(persistence::RowPut{std::move(address), std::move(value)});
  MORVEX_ASSIGN_OR_RETURN(auto receipt, store_.commit_batch(record, std::move(mutations)));
  return VectorWriteOutcome{receipt, revision, created};
}

EngineResult<VectorBatchUpsertOutcome> VectorWrites::batch_upsert(const VectorCollectionName& collection,
                                                                  std::span<const VectorUpsertEntry> entries) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto lookup,
                          store_.require_collection_config_with_generation(record, collection, read_latest()));
  // Comes after the collection lookup, so an empty batch against a collection that fails the
  // lookup is still an error, while otherwise it succeeds without a commit.
  if (entries.empty()) return VectorBatchUpsertOutcome::empty();
  const uint64_t dimension = lookup.config.dimension();
  // The whole batch is checked before the first key is read, so one embedding of the wrong length
  // refuses every entry.
  for (const auto& entry : entries) {
    if (entry.embedding.dimension() != dimension) {
      return std::unexpected(vector_dimension_mismatch(dimension, entry.embedding.dimension()));
    }
  }

  // Both maps are keyed by the key's text. This one holds the last revision handed out in this
  // batch, the next one the record that will be put for the key.
  std::map<std::string, uint64_t> revision_of_key;
  std::map<std::string, VectorRecord> records;
  std::vector<uint64_t> revisions;
  std::vector<bool> created;
  revisions.reserve(entries.size());
  created.reserve(entries.size());
  for (const auto& entry : entries) {
    const std::string& text = entry.key.as_str();
    std::optional<uint64_t> base;
    bool position_created = false;
    // A repeated key counts on from its earlier position, because storage still shows the state
    // before the batch. A key live at 4 and given twice reports 5 and 6, neither created, and only
    // 6 is stored. A new key given twice reports 1 as created, then 2 as not created.
    if (auto known = revision_of_key.find(text); known != revision_of_key.end()) {
      base = known->second;
    } else {
      // One read of the current row tells both its revision and whether it is live.
      MORVEX_ASSIGN_OR_RETURN(auto state, vector_revision_state(record, collection, entry.key));
      base = state.latest;
      position_created = !state.live;
    }
    const uint64_t revision = vector_upsert_next_revision(base);
    revision_of_key[text] = revision;
    revisions.push_back(revision);
    created.push_back(position_created);
    // Replaces the record of an earlier occurrence; a plain insert would keep the first one and
    // store a revision behind the one reported last.
    records.insert_or_assign(text, VectorRecord{collection, entry.key, revision, entry.embedding, entry.metadata});
  }

  // std::map orders keys by unsigned bytes, which is the puts' required order.
  std::vector<persistence::RowMutation> mutations;
  mutations.reserve(records.size());
  for (const auto& [text, written] : records) {
    // Encoding happens before the commit, so a record that fails to encode leaves the whole batch
    // unwritten.
    MORVEX_ASSIGN_OR_RETURN(auto value, encode_vector_record(written));
    mutations.push_back(persistence::RowPut{store_.vector_address(record, collection, written.key), std::move(value)});
  }
  MORVEX_ASSIGN_OR_RETURN(auto receipt, store_.commit_batch(record, std::move(mutations)));
  // The outcome follows the entries, not the puts: three entries over two distinct keys give three
  // revisions and two puts.
  return VectorBatchUpsertOutcome::create(std::move(revisions), std::move(created), receipt);
}

}  // namespace morvex::engine::data::vector
