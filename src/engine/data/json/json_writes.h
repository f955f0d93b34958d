// JsonWrites: the document writes: set at a path (creating the document),
// delete at a path or whole, and the working-copy step batch writers build
// one commit from (apply_set). Every change is made on a working copy read
// at the latest state and stored, with the index entries it requires, in one
// commit, so the entries of every index always equal what
// extract_index_value computes from the live documents. Where the database
// lends its memo of index definitions, a write starts from the definitions
// the last write on an unchanged branch read. Owns nothing but its borrow of
// the store.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/data/json/json_index_memo.h"
#include "engine/data/json/json_store.h"

namespace morvex::engine::data::json {

class JsonWrites {
 public:
  explicit JsonWrites(const JsonStore& store) : store_(store) {}

  // --- writes (json_writes.cc) ---
  EngineResult<JsonSetOutcome> set_or_create(JsonDocumentId id, const JsonPath& path, nlohmann::json value) const;
  // The same for a value already within the limits, as a command's value is.
  EngineResult<JsonSetOutcome> set_or_create(JsonDocumentId id, const JsonPath& path, JsonValue value) const;
  EngineResult<JsonSetOutcome> set_inner(JsonDocumentId id, const JsonPath& path, nlohmann::json value,
                                         bool allow_create) const;
  EngineResult<JsonAppliedSet> apply_set(const branch::BranchCatalogRecord& record, JsonDocumentId id,
                                         const JsonPath& path, nlohmann::json value, bool allow_create) const;
  // Creates or changes the document; a root path stores `value` without checking it again.
  EngineResult<JsonAppliedSet> apply_set(const branch::BranchCatalogRecord& record, JsonDocumentId id,
                                         const JsonPath& path, JsonValue value) const;
  // `remove` at a path; the root path deletes the whole document.
  EngineResult<JsonDeleteOutcome> remove(JsonDocumentId id, const JsonPath& path) const;
  EngineResult<JsonDeleteOutcome> delete_document(JsonDocumentId id) const;

 private:
  // The definitions a single document write works with, and the branch head
  // they were known at (none without a memo or when it could not be read).
  struct WriteIndexes {
    JsonIndexMemo::Definitions definitions;
    std::optional<uint64_t> head;
  };
  EngineResult<WriteIndexes> write_indexes(const branch::BranchCatalogRecord& record) const;
  EngineResult<DataCommitReceipt> commit_document_change(const branch::BranchCatalogRecord& record,
                                                         const JsonDocument& document,
                                                         const std::optional<JsonValue>& previous,
                                                         const WriteIndexes& indexes) const;
  EngineResult<JsonSetOutcome> commit_set(const branch::BranchCatalogRecord& record, const JsonAppliedSet& applied,
                                          const WriteIndexes& indexes) const;

  const JsonStore& store_;
};

}  // namespace morvex::engine::data::json
