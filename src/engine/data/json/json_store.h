// JsonStore: the document and index rows of one space on one branch and the
// commits every JSON write ends in. It owns the data service view and the
// database's memo of index definitions that the activity parts (writes,
// indexes, reads) stand on: the row addresses and keys, the scan of a
// prefix of document ids, the row decoders reads, writes and the index
// backfill share, and the two commits (a plain batch, and a document write
// that keeps the memo true at the head it makes).
//
// Rows (all on the branch's storage branch):
//   document          j: id                          row class JsonDocument  stored document (json_document.h)
//   index definition  m: lp(index)                  row class JsonIndex     stored definition
//   index entry       i: lp(index) key 0xFF id      row class JsonIndex     the byte 0x01
// A short-lived view like the service that owns it: one caller at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/data/data_service_view.h"
#include "engine/data/json/json_index_memo.h"
#include "engine/data/json/json_outcome.h"
#include "engine/data/read_selector.h"

namespace morvex::engine::data::json {

using RowKey = std::vector<uint8_t>;
using persistence::PersistenceReadRow;

class JsonStore {
 public:
  explicit JsonStore(DataServiceView view, JsonIndexMemo* index_memo = nullptr)
      : view_(std::move(view)), index_memo_(index_memo) {}

  const DataServiceView& view() const { return view_; }
  const kv::ProductSpace& space() const { return view_.space(); }
  persistence::StoragePersistence& persistence() const { return view_.persistence(); }
  // The database's memo of index definitions; none for a store without it.
  JsonIndexMemo* index_memo() const { return index_memo_; }

  // --- rows (json_store.cc) ---
  EngineResult<branch::BranchCatalogRecord> branch_record() const { return view_.branch_record(); }
  persistence::RowAddress row_address(const branch::BranchCatalogRecord& record, const JsonDocumentId& id) const;
  // The document's latest row, for batch writers that read each document once.
  EngineResult<std::optional<PersistenceReadRow>> read_latest_row(const branch::BranchCatalogRecord& record,
                                                                  const JsonDocumentId& id) const;
  RowKey document_key(std::string_view id_bytes) const;
  EngineResult<std::vector<PersistenceReadRow>> scan_document_prefix(const branch::BranchCatalogRecord& record,
                                                                     const std::optional<std::string>& prefix,
                                                                     const ReadSelector& selector) const;

  // --- commits (json_store.cc) ---
  EngineResult<DataCommitReceipt> commit_batch(const branch::BranchCatalogRecord& record,
                                               std::vector<persistence::RowMutation> mutations) const;
  // One commit of document and index entry rows alone, which leaves what the
  // memo knows of the branch true at the head it makes; `head` is the branch
  // head the write's definitions were known at.
  EngineResult<DataCommitReceipt> commit_write(const branch::BranchCatalogRecord& record,
                                               std::vector<persistence::RowMutation> mutations,
                                               std::optional<uint64_t> head) const;

  // --- row decoders (json_store_rows.cc) ---
  // Shared by reads, writes and the index backfill; callers check the
  // deletion flag first where it matters.
  EngineResult<JsonDocument> document_from_row(const JsonDocumentId& id, const PersistenceReadRow& row) const;
  EngineResult<std::optional<JsonVersionedValue>> versioned_value_from_row(const JsonDocumentId& id,
                                                                           const JsonPath& path,
                                                                           const PersistenceReadRow& row) const;
  EngineResult<JsonHistoryRow> history_row_from_row(const JsonDocumentId& id, const PersistenceReadRow& row) const;
  EngineResult<JsonSampleRow> sample_row_from_row(const PersistenceReadRow& row) const;

 private:
  DataServiceView view_;
  JsonIndexMemo* index_memo_ = nullptr;
};

}  // namespace morvex::engine::data::json
