// The decoded forms behind exact queries: finding a collection's form for a
// query of the latest state (building it from the rows, or bringing it up to
// date with the rows committed since it was stamped). A form that cannot be
// trusted is never used: a row that does not decode, or an embedding of
// another length, sends the query to the rows, which report it as they
// always did.
#include "engine/data/vector/vector_query_sources.h"
#include "engine/persistence/data_model_keys.h"

namespace morvex::engine::data::vector {

EngineResult<bool> VectorQuerySources::apply_rows_to_decoded_form(
    const VectorCollectionName& collection, const std::vector<persistence::PersistenceReadRow>& rows,
    VectorDecodedForm& form) const {
  for (const auto& row : rows) {
    auto decoded = persistence::decode_vector_key(store_.space(), row.key);
    if (!decoded) return false;
    if (row.tombstone) {
      form.erase(decoded->key.as_str());
      continue;
    }
    auto entry = store_.entry_from_row(collection, decoded->key, row);
    if (!entry || entry->embedding.size() != form.dimension()) return false;
    form.put(decoded->key, entry->embedding, std::move(entry->metadata), entry->vector_revision,
             core::CommitVersion(row.commit_version), core::Timestamp(row.commit_timestamp));
  }
  return true;
}

EngineResult<std::shared_ptr<const VectorDecodedForm>> VectorQuerySources::decoded_form_for_query(
    const branch::BranchCatalogRecord& record, const VectorCollectionName& collection,
    const VectorConfigLookup& lookup) const {
  using Found = std::shared_ptr<const VectorDecodedForm>;
  VectorDecodedFormCache* const forms = store_.decoded_forms();
  if (!forms) return Found();
  const VectorDecodedFormId id = store_.decoded_form_id(record, collection);
  MORVEX_ASSIGN_OR_RETURN(auto head, store_.persistence().branch_head_version(record.storage_branch_id));
  const VectorDecodedFormStamp stamp{record.generation, lookup.generation, head};
  if (auto hit = forms->lookup(id, stamp)) return hit;

  // A form of the same branch and collection generation that is only behind
  // the branch's head takes the rows committed since; anything else is rebuilt.
  auto [form, old] = forms->take(id, [&stamp](const VectorDecodedFormStamp& held) {
    return held.branch_generation == stamp.branch_generation &&
           held.collection_generation == stamp.collection_generation && held.head_version && stamp.head_version &&
           *held.head_version < *stamp.head_version;
  });
  std::vector<persistence::PersistenceReadRow> rows;
  if (form) {
    MORVEX_ASSIGN_OR_RETURN(rows, store_.scan_collection_rows(record, collection, read_latest(), old.head_version));
  } else {
    form = std::make_shared<VectorDecodedForm>(lookup.config.dimension());
    MORVEX_ASSIGN_OR_RETURN(rows, store_.scan_collection_rows(record, collection, read_latest(), std::nullopt));
  }
  MORVEX_ASSIGN_OR_RETURN(const bool usable, apply_rows_to_decoded_form(collection, rows, *form));
  if (!usable) return Found();
  // Stamped with the head read before the scan: a commit that slipped in
  // between is applied again next time, which changes nothing.
  forms->insert(id, stamp, form);
  return Found(std::move(form));
}

}  // namespace morvex::engine::data::vector
