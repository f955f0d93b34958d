// JsonService: the JSON document model over one branch and one space.
//
// Rows (all on the branch's storage branch):
//   document          j: id                          row class JsonDocument  stored document (json_document.h)
//   index definition  m: lp(index)                  row class JsonIndex     stored definition
//   index entry       i: lp(index) key 0xFF id      row class JsonIndex     the byte 0x01
// Every write is a read-modify-write of one whole document row plus the index
// entries its change requires, in one commit, so the entries of every index
// always equal what extract_index_value computes from the live documents.
// Deletion markers hide a document everywhere except in its history.
//
// A short-lived view (see DataServiceView); one caller at a time. Where the
// database lends its memo of index definitions, a document write starts
// from the definitions the last write on an unchanged branch read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/data/data_service_view.h"
#include "engine/data/json/json_index_memo.h"
#include "engine/data/json/json_outcome.h"
#include "engine/data/read_selector.h"

namespace morvex::engine::data::json {

using RowKey = std::vector<uint8_t>;
using persistence::PersistenceReadRow;

class JsonService {
 public:
  explicit JsonService(DataServiceView view, JsonIndexMemo* index_memo = nullptr)
      : view_(std::move(view)), index_memo_(index_memo) {}

  EngineResult<branch::BranchCatalogRecord> branch_record() const { return view_.branch_record(); }

  // --- writes (json_service.cc) ---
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
  persistence::RowAddress row_address(const branch::BranchCatalogRecord& record, const JsonDocumentId& id) const;
  // The document's latest row, for batch writers that read each document once.
  EngineResult<std::optional<PersistenceReadRow>> read_latest_row(const branch::BranchCatalogRecord& record,
                                                                  const JsonDocumentId& id) const;
  EngineResult<DataCommitReceipt> commit_batch(const branch::BranchCatalogRecord& record,
                                               std::vector<persistence::RowMutation> mutations) const;

  // --- indexes (json_service_index.cc) ---
  EngineResult<JsonIndexDefinition> create_index(JsonIndexName name, JsonPath field_path, JsonIndexType kind) const;
  EngineResult<bool> drop_index(const JsonIndexName& name) const;
  EngineResult<std::vector<JsonIndexDefinition>> list_indexes() const;
  EngineResult<std::vector<JsonIndexDefinition>> load_indexes(const branch::BranchCatalogRecord& record) const;
  // The live entries of one index as (key bytes, document id), in key order.
  EngineResult<std::vector<std::pair<StoredBytes, JsonDocumentId>>> index_entries(
      const JsonIndexDefinition& definition) const;
  // `previous` / `next` are borrowed, none for an absent document: a whole
  // document is never copied just to be looked at.
  std::vector<persistence::RowMutation> index_mutations_for_change(
      const branch::BranchCatalogRecord& record, const JsonDocumentId& id, const JsonValue* previous,
      const JsonValue* next, std::span<const JsonIndexDefinition> definitions) const;
  std::vector<persistence::RowMutation> index_mutations_for_change(
      const branch::BranchCatalogRecord& record, const JsonDocumentId& id, const std::optional<JsonValue>& previous,
      const std::optional<JsonValue>& next, std::span<const JsonIndexDefinition> definitions) const {
    return index_mutations_for_change(record, id, previous ? &*previous : nullptr, next ? &*next : nullptr,
                                      definitions);
  }

  // --- reads (json_service_read.cc) ---
  EngineResult<std::optional<JsonVersionedValue>> get_versioned(const JsonDocumentId& id, const JsonPath& path) const;
  EngineResult<std::optional<JsonVersionedValue>> get_versioned_at(const JsonDocumentId& id, const JsonPath& path,
                                                                   core::Timestamp at) const;
  EngineResult<std::optional<JsonVersionedValue>> get_versioned_with_selector(const JsonDocumentId& id,
                                                                              const JsonPath& path,
                                                                              const ReadSelector& selector) const;
  // Newest first, deletions included; absent for a document never written.
  EngineResult<std::optional<std::vector<JsonHistoryRow>>> get_versions(const JsonDocumentId& id) const;
  EngineResult<std::vector<std::optional<JsonVersionedValue>>> batch_get(std::span<const JsonGetEntry> entries) const;
  EngineResult<std::vector<std::optional<JsonVersionedValue>>> batch_get_at(std::span<const JsonGetEntry> entries,
                                                                            core::Timestamp at) const;
  EngineResult<std::vector<std::optional<JsonVersionedValue>>> batch_get_with_selector(
      std::span<const JsonGetEntry> entries, const ReadSelector& selector) const;
  EngineResult<bool> exists(const JsonDocumentId& id) const;
  EngineResult<std::vector<bool>> batch_exists(std::span<const JsonDocumentId> ids) const;
  EngineResult<JsonListPage> list(const std::optional<std::string>& prefix, const std::optional<JsonDocumentId>& cursor,
                                  uint64_t limit) const;
  EngineResult<JsonListPage> list_at(const std::optional<std::string>& prefix,
                                     const std::optional<JsonDocumentId>& cursor, uint64_t limit,
                                     core::Timestamp at) const;
  EngineResult<JsonListPage> list_with_selector(const std::optional<std::string>& prefix,
                                                const std::optional<JsonDocumentId>& cursor, uint64_t limit,
                                                const ReadSelector& selector) const;
  // From `start` (included) in id order; no cursor, callers page by start id.
  EngineResult<std::vector<JsonSampleRow>> scan(const std::optional<JsonDocumentId>& start,
                                                std::optional<uint64_t> limit) const;
  EngineResult<uint64_t> count(const std::optional<std::string>& prefix) const;
  EngineResult<uint64_t> count_at(const std::optional<std::string>& prefix, core::Timestamp at) const;
  EngineResult<uint64_t> count_with_selector(const std::optional<std::string>& prefix,
                                             const ReadSelector& selector) const;
  EngineResult<JsonSample> sample(const std::optional<std::string>& prefix, uint64_t count) const;

  // Row decoders shared by reads, writes and the index backfill; callers
  // check the deletion flag first where it matters.
  EngineResult<JsonDocument> document_from_row(const JsonDocumentId& id, const PersistenceReadRow& row) const;
  EngineResult<std::optional<JsonVersionedValue>> versioned_value_from_row(const JsonDocumentId& id,
                                                                           const JsonPath& path,
                                                                           const PersistenceReadRow& row) const;
  EngineResult<JsonHistoryRow> history_row_from_row(const JsonDocumentId& id, const PersistenceReadRow& row) const;
  EngineResult<JsonSampleRow> sample_row_from_row(const PersistenceReadRow& row) const;

 private:
  // The definitions a single document write works with, and the branch head
  // they were known at (none without a memo or when it could not be read).
  struct WriteIndexes {
    JsonIndexMemo::Definitions definitions;
    std::optional<uint64_t> head;
  };
  EngineResult<WriteIndexes> write_indexes(const branch::BranchCatalogRecord& record) const;

  RowKey document_key(std::string_view id_bytes) const;
  EngineResult<std::vector<PersistenceReadRow>> scan_document_prefix(const branch::BranchCatalogRecord& record,
                                                                     const std::optional<std::string>& prefix,
                                                                     const ReadSelector& selector) const;
  // One commit of document and index entry rows alone, which leaves what the
  // memo knows of the branch true at the head it makes.
  EngineResult<DataCommitReceipt> commit_write(const branch::BranchCatalogRecord& record,
                                               std::vector<persistence::RowMutation> mutations,
                                               const WriteIndexes& indexes) const;
  EngineResult<DataCommitReceipt> commit_document_change(const branch::BranchCatalogRecord& record,
                                                         const JsonDocument& document,
                                                         const std::optional<JsonValue>& previous,
                                                         const WriteIndexes& indexes) const;
  EngineResult<JsonSetOutcome> commit_set(const branch::BranchCatalogRecord& record, const JsonAppliedSet& applied,
                                          const WriteIndexes& indexes) const;

  DataServiceView view_;
  JsonIndexMemo* index_memo_ = nullptr;
};

}  // namespace morvex::engine::data::json
