// The one write path of the vector model: every commit of a vector write,
// with the decoded forms of the collections it touches kept in step. The
// changes are read off the mutations before they go; a form that reflected
// the branch just before the commit takes them, any other is left to be
// rebuilt by the next query that wants it.
#include <map>
#include <string>

#include "engine/data/vector/vector_store.h"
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

VectorDecodedFormId VectorStore::decoded_form_id(const branch::BranchCatalogRecord& record,
                                                 const VectorCollectionName& collection) const {
  return VectorDecodedFormId{record.storage_branch_id, view_.space().as_str(), collection.as_str()};
}

EngineResult<DataCommitReceipt> VectorStore::commit_batch(const branch::BranchCatalogRecord& record,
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
