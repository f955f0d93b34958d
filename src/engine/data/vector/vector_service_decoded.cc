// The decoded forms behind exact queries: finding a collection's form for a
// query of the latest state (building it from the rows, or bringing it up to
// date with the rows committed since it was stamped), and keeping it in step
// with every commit this service makes. A form that cannot be trusted is
// never used: a row that does not decode, or an embedding of another length,
// sends the query to the rows, which report it as they always did.
#include <map>

#include "engine/data/vector/vector_service.h"
#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/data_model_keys.h"

namespace morvex::engine::data::vector {

namespace {

// What one commit of the service does to one collection's vectors.
struct VectorFormPendingChange {
  std::vector<std::pair<VectorKey, std::optional<VectorRecord>>> keys;
  // The commit writes the collection row: its generation moves.
  bool collection_written = false;
};

}  // namespace

VectorDecodedFormId VectorService::decoded_form_id(const branch::BranchCatalogRecord& record,
                                                   const VectorCollectionName& collection) const {
  return VectorDecodedFormId{record.storage_branch_id, view_.space().as_str(), collection.as_str()};
}

EngineResult<bool> VectorService::apply_rows_to_decoded_form(const VectorCollectionName& collection,
                                                             const std::vector<persistence::PersistenceReadRow>& rows,
                                                             VectorDecodedForm& form) const {
  for (const auto& row : rows) {
    auto decoded = persistence::decode_vector_key(view_.space(), row.key);
    if (!decoded) return false;
    if (row.tombstone) {
      form.erase(decoded->key.as_str());
      continue;
    }
    auto entry = entry_from_row(collection, decoded->key, row);
    if (!entry || entry->embedding.size() != form.dimension()) return false;
    form.put(decoded->key, entry->embedding, std::move(entry->metadata), entry->vector_revision,
             core::CommitVersion(row.commit_version), core::Timestamp(row.commit_timestamp));
  }
  return true;
}

EngineResult<std::shared_ptr<const VectorDecodedForm>> VectorService::decoded_form_for_query(
    const branch::BranchCatalogRecord& record, const VectorCollectionName& collection,
    const VectorConfigLookup& lookup) const {
  using Found = std::shared_ptr<const VectorDecodedForm>;
  if (!decoded_forms_) return Found();
  const VectorDecodedFormId id = decoded_form_id(record, collection);
  MORVEX_ASSIGN_OR_RETURN(auto head, view_.persistence().branch_head_version(record.storage_branch_id));
  const VectorDecodedFormStamp stamp{record.generation, lookup.generation, head};
  if (auto hit = decoded_forms_->lookup(id, stamp)) return hit;

  // A form of the same branch and collection generation that is only behind
  // the branch's head takes the rows committed since; anything else is rebuilt.
  auto [form, old] = decoded_forms_->take(id, [&stamp](const VectorDecodedFormStamp& held) {
    return held.branch_generation == stamp.branch_generation &&
           held.collection_generation == stamp.collection_generation && held.head_version && stamp.head_version &&
           *held.head_version < *stamp.head_version;
  });
  std::vector<persistence::PersistenceReadRow> rows;
  if (form) {
    MORVEX_ASSIGN_OR_RETURN(rows, scan_collection_rows(record, collection, read_latest(), old.head_version));
  } else {
    form = std::make_shared<VectorDecodedForm>(lookup.config.dimension());
    MORVEX_ASSIGN_OR_RETURN(rows, scan_collection_rows(record, collection, read_latest(), std::nullopt));
  }
  MORVEX_ASSIGN_OR_RETURN(const bool usable, apply_rows_to_decoded_form(collection, rows, *form));
  if (!usable) return Found();
  // Stamped with the head read before the scan: a commit that slipped in
  // between is applied again next time, which changes nothing.
  decoded_forms_->insert(id, stamp, form);
  return Found(std::move(form));
}

EngineResult<DataCommitReceipt> VectorService::commit_batch(const branch::BranchCatalogRecord& record,
                                                            std::vector<persistence::RowMutation> mutations) const {
  static const EngineError kEmpty =
      EngineError::build(engine_codes::kInvalidArgumentVectorBatch, "vector batch must contain at least one mutation");
  if (!decoded_forms_ || decoded_forms_->stats().forms == 0) {
    return view_.commit_batch(record, std::move(mutations), kEmpty);
  }
  // Every write of the service comes through here, so every form it touches
  // follows it: the changes are read off the mutations before they go.
  std::map<std::string, VectorFormPendingChange> pending;
  for (const auto& mutation : mutations) {
    const bool put = std::holds_alternative<persistence::RowPut>(mutation);
    const persistence::RowAddress& address =
        put ? std::get<persistence::RowPut>(mutation).address : std::get<persistence::RowDelete>(mutation).address;
    if (address.row_class == persistence::RowClass::VectorCollection) {
      auto name = persistence::decode_vector_collection_name(view_.space(), address.key);
      if (name) pending[name->as_str()].collection_written = true;
      continue;
    }
    if (address.row_class != persistence::RowClass::Vector) continue;
    auto decoded = persistence::decode_vector_key(view_.space(), address.key);
    if (!decoded) continue;
    VectorFormPendingChange& change = pending[decoded->collection.as_str()];
    std::optional<VectorRecord> written;
    if (put) {
      auto stored = decode_vector_record(decoded->collection, decoded->key,
                                         std::get<persistence::RowPut>(mutation).value);
      // A put the form could not take leaves the form behind; it goes.
      if (!stored) {
        change.collection_written = true;
        continue;
      }
      written = std::move(stored).value();
    }
    change.keys.emplace_back(std::move(decoded->key), std::move(written));
  }
  // The executor runs one command at a time, so no other commit lands between
  // this read of the head and the commit: a form stamped with it saw the
  // branch exactly as the commit found it.
  MORVEX_ASSIGN_OR_RETURN(auto head, view_.persistence().branch_head_version(record.storage_branch_id));
  MORVEX_ASSIGN_OR_RETURN(auto receipt, view_.commit_batch(record, std::move(mutations), kEmpty));

  for (auto& [name, change] : pending) {
    auto collection = VectorCollectionName::create(name);
    if (!collection) continue;
    const VectorDecodedFormId id = decoded_form_id(record, *collection);
    // Only a form that reflected the branch just before this commit can take it.
    auto [form, stamp] = decoded_forms_->take(id, [&](const VectorDecodedFormStamp& held) {
      return !change.collection_written && held.branch_generation == record.generation &&
             held.head_version == head;
    });
    if (!form) continue;
    bool fits = true;
    for (auto& [key, written] : change.keys) {
      if (!written) {
        form->erase(key.as_str());
      } else if (written->embedding.dimension() != form->dimension()) {
        fits = false;
      } else {
        form->put(key, written->embedding.values(), std::move(written->metadata), written->vector_revision,
                  receipt.version, receipt.timestamp);
      }
    }
    if (!fits) continue;
    stamp.head_version = receipt.version.get();
    decoded_forms_->insert(id, stamp, std::move(form));
  }
  return receipt;
}

}  // namespace morvex::engine::data::vector
