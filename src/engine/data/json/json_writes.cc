// Document writes: set at a path (creating the document), delete at a path
// or whole, and the blocks batch writers build one commit from (apply_set,
// BatchDeleteState). Every change is made on a working copy read at the
// latest state; nothing is stored unless the single final commit succeeds.
#include <limits>
#include <nlohmann/json.hpp>

#include "engine/data/json/json_indexes.h"
#include "engine/data/json/json_writes.h"
#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/data_model_keys.h"

namespace morvex::engine::data::json {

namespace {

// A missing row and a tombstone both count as no document, so a set then starts a new one and a
// delete reports that nothing was removed.
bool live(const std::optional<PersistenceReadRow>& row) { return row && !row->tombstone; }

// One more change of a document inside a batch or a write.
void bump(JsonDocument& document) { document.touch(); }

}  // namespace

// `loaded` is copied out first because the document is moved in the initializer; a deep copy keeps
// the starting value whatever later removals do to the document.
BatchDeleteState BatchDeleteState::existing(JsonDocument document) {
  JsonValue loaded = document.value;
  return BatchDeleteState{std::move(document), std::move(loaded), false};
}

// Applies one removal to the document held in memory and answers whether it took anything away.
// Once a root removal has emptied `document`, later calls return false, while `changed` stays true
// from the first removal that worked.
diagnostics::EngineResult<bool> BatchDeleteState::remove(const JsonPath& path) {
  if (!document) return false;
  if (path.is_root()) {
    document.reset();
    changed = true;
    return true;
  }
  // The removal runs on a copy of the tree, so a path that fails or matches nothing leaves the
  // held document, its version and `changed` as they were.
  nlohmann::json working = document->value.tree();
  MORVEX_ASSIGN_OR_RETURN(bool removed, delete_at_path(working, path));
  if (!removed) return false;
  // The limits are checked again before the document is touched; a refused value returns here,
  // ahead of the version step and `changed`.
  MORVEX_ASSIGN_OR_RETURN(document->value, JsonValue::create(std::move(working)));
  bump(*document);
  changed = true;
  return true;
}

// Stores nothing: it returns the changed document with the value it had before, and the caller
// commits both. The earlier value is needed to work out which index entries change.
EngineResult<JsonAppliedSet> JsonWrites::apply_set(const branch::BranchCatalogRecord& record, JsonDocumentId id,
                                                   const JsonPath& path, nlohmann::json value,
                                                   bool allow_create) const {
  MORVEX_ASSIGN_OR_RETURN(auto row, store_.read_latest_row(record, id));
  if (!live(row)) {
    if (!allow_create)
      return std::unexpected(EngineError::build(engine_codes::kNotFoundJsonDocument, "JSON document does not exist"));
    // A new document starts from an empty object, and nothing is carried over from a tombstone,
    // neither value nor version.
    nlohmann::json working = nlohmann::json::object();
    MORVEX_TRY(set_value_at_path(working, path, std::move(value)));
    MORVEX_ASSIGN_OR_RETURN(JsonValue created, JsonValue::create(std::move(working)));
    // The empty previous value marks a creation; commit_set reads it that way.
    return JsonAppliedSet{JsonDocument::create(std::move(id), std::move(created)), std::nullopt};
  }
  MORVEX_ASSIGN_OR_RETURN(JsonDocument document, store_.document_from_row(id, *row));
  // This copy has to come before take(), which moves the tree out and clears the compact text.
  JsonValue previous = document.value;
  nlohmann::json working = std::move(document.value).take();
  MORVEX_TRY(set_value_at_path(working, path, std::move(value)));
  MORVEX_ASSIGN_OR_RETURN(document.value, JsonValue::create(std::move(working)));
  bump(document);
  return JsonAppliedSet{std::move(document), std::move(previous)};
}

EngineResult<JsonAppliedSet> JsonWrites::apply_set(const branch::BranchCatalogRecord& record, JsonDocumentId id,
                                                   const JsonPath& path, JsonValue value) const {
  // A change below the root needs the tree, so the value gives up its compact text here and the
  // changed document is checked and written anew as a whole.
  if (!path.is_root()) return apply_set(record, std::move(id), path, std::move(value).take(), true);
  // A whole-document set stores the value as it is, and it is valid already.
  MORVEX_ASSIGN_OR_RETURN(auto row, store_.read_latest_row(record, id));
  if (!live(row)) return JsonAppliedSet{JsonDocument::create(std::move(id), std::move(value)), std::nullopt};
  MORVEX_ASSIGN_OR_RETURN(JsonDocument document, store_.document_from_row(id, *row));
  // Moving is enough here, since the next line replaces the whole value and no working tree is
  // made from the old one.
  JsonValue previous = std::move(document.value);
  document.value = std::move(value);
  bump(document);
  return JsonAppliedSet{std::move(document), std::move(previous)};
}

// Finds the index definitions for one write, from the memo if it holds them for this exact head,
// otherwise by a scan whose result is remembered. Without a memo or a readable head, `head` stays
// empty and the scan result is not kept.
EngineResult<JsonWrites::WriteIndexes> JsonWrites::write_indexes(const branch::BranchCatalogRecord& record) const {
  WriteIndexes indexes;
  JsonIndexMemo* const memo = store_.index_memo();
  if (memo != nullptr) {
    // Any failure to learn the head leaves the full scan, which reports what
    // is wrong.
    auto head = store_.persistence().branch_head_version(record.storage_branch_id);
    if (head) indexes.head = *head;
  }
  if (indexes.head) {
    // The head is part of the lookup, so definitions remembered at head 7 are not asked for once
    // the branch stands at 8.
    indexes.definitions = memo->find(record.storage_branch_id, record.generation, *indexes.head, store_.space());
    if (indexes.definitions) return indexes;
  }
  MORVEX_ASSIGN_OR_RETURN(auto definitions, JsonIndexes(store_).load_indexes(record));
  // The list is shared and const because the memo and this write hold the same one.
  indexes.definitions = std::make_shared<const std::vector<JsonIndexDefinition>>(std::move(definitions));
  if (indexes.head)
    memo->remember(record.storage_branch_id, record.generation, *indexes.head, store_.space(), indexes.definitions);
  return indexes;
}

// Puts the document row and its index changes into one list for a single commit, so neither is
// stored without the other. Encoding comes first, and its failure ends the write before a mutation
// exists.
EngineResult<DataCommitReceipt> JsonWrites::commit_document_change(const branch::BranchCatalogRecord& record,
                                                                   const JsonDocument& document,
                                                                   const std::optional<JsonValue>& previous,
                                                                   const WriteIndexes& indexes) const {
  MORVEX_ASSIGN_OR_RETURN(StoredBytes encoded, encode_stored_document(document));
  std::vector<persistence::RowMutation> mutations;
  mutations.push_back(persistence::RowPut{store_.row_address(record, document.id), std::move(encoded)});
  // A null previous value stands for a created document, which has no older entries to replace.
  for (auto& mutation : JsonIndexes(store_).index_mutations_for_change(
           record, document.id, previous ? &*previous : nullptr, &document.value, *indexes.definitions))
    mutations.push_back(std::move(mutation));
  return store_.commit_write(record, std::move(mutations), indexes.head);
}

EngineResult<JsonSetOutcome> JsonWrites::set_inner(JsonDocumentId id, const JsonPath& path, nlohmann::json value,
                                                   bool allow_create) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto indexes, write_indexes(record));
  MORVEX_ASSIGN_OR_RETURN(JsonAppliedSet applied,
                          apply_set(record, std::move(id), path, std::move(value), allow_create));
  return commit_set(record, applied, indexes);
}

EngineResult<JsonSetOutcome> JsonWrites::commit_set(const branch::BranchCatalogRecord& record,
                                                    const JsonAppliedSet& applied, const WriteIndexes& indexes) const {
  MORVEX_ASSIGN_OR_RETURN(DataCommitReceipt receipt,
                          commit_document_change(record, applied.document, applied.previous, indexes));
  // The last field is true when there was no live document before, which includes writing over a
  // tombstone.
  return JsonSetOutcome{receipt, applied.document.document_version, !applied.previous.has_value()};
}

EngineResult<JsonSetOutcome> JsonWrites::set_or_create(JsonDocumentId id, const JsonPath& path,
                                                       nlohmann::json value) const {
  return set_inner(std::move(id), path, std::move(value), true);
}

// Does not go through set_inner, which takes a bare tree: a root set keeps the checked value and
// its compact text.
EngineResult<JsonSetOutcome> JsonWrites::set_or_create(JsonDocumentId id, const JsonPath& path, JsonValue value) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto indexes, write_indexes(record));
  MORVEX_ASSIGN_OR_RETURN(JsonAppliedSet applied, apply_set(record, std::move(id), path, std::move(value)));
  return commit_set(record, applied, indexes);
}

EngineResult<JsonDeleteOutcome> JsonWrites::remove(JsonDocumentId id, const JsonPath& path) const {
  if (path.is_root()) return delete_document(std::move(id));
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto row, store_.read_latest_row(record, id));
  if (!live(row)) return JsonDeleteOutcome{std::nullopt, false};
  MORVEX_ASSIGN_OR_RETURN(JsonDocument document, store_.document_from_row(id, *row));
  // Copied before take() empties the document's value; the index changes are worked out from this
  // copy.
  std::optional<JsonValue> previous = document.value;
  nlohmann::json working = std::move(document.value).take();
  MORVEX_ASSIGN_OR_RETURN(bool removed, delete_at_path(working, path));
  // Nothing matched, so there is no commit and no receipt, and the index definitions are never
  // looked up.
  if (!removed) return JsonDeleteOutcome{std::nullopt, false};
  MORVEX_ASSIGN_OR_RETURN(document.value, JsonValue::create(std::move(working)));
  bump(document);
  MORVEX_ASSIGN_OR_RETURN(auto indexes, write_indexes(record));
  MORVEX_ASSIGN_OR_RETURN(DataCommitReceipt receipt, commit_document_change(record, document, previous, indexes));
  return JsonDeleteOutcome{receipt, true};
}

EngineResult<JsonDeleteOutcome> JsonWrites::delete_document(JsonDocumentId id) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto indexes, write_indexes(record));
  MORVEX_ASSIGN_OR_RETURN(auto row, store_.read_latest_row(record, id));
  if (!live(row)) return JsonDeleteOutcome{std::nullopt, false};
  // The row is decoded even though it is going away, because its value tells which index entries
  // go with it; a row that cannot be decoded fails the delete.
  MORVEX_ASSIGN_OR_RETURN(JsonDocument document, store_.document_from_row(id, *row));
  std::vector<persistence::RowMutation> mutations;
  mutations.push_back(persistence::RowDelete{store_.row_address(record, id)});
  // The null new value means no document remains, so only entries of the old value are concerned.
  for (auto& mutation :
       JsonIndexes(store_).index_mutations_for_change(record, id, &document.value, nullptr, *indexes.definitions))
    mutations.push_back(std::move(mutation));
  MORVEX_ASSIGN_OR_RETURN(DataCommitReceipt receipt, store_.commit_write(record, std::move(mutations), indexes.head));
  return JsonDeleteOutcome{receipt, true};
}

}  // namespace morvex::engine::data::json
