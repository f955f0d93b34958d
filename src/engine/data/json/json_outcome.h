// The results of the JSON document service: write outcomes with their commit
// receipts, the working pieces of batch writes, versioned values, history
// rows, id pages, scan rows and samples.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/time.h"
#include "core/version.h"
#include "engine/data/data_commit_receipt.h"
#include "engine/data/json/json_document.h"

namespace morvex::engine::data::json {

struct JsonSetOutcome {
  DataCommitReceipt commit;
  uint64_t document_version = 0;
  // No live document before the write (no row, or a deletion).
  bool created = false;
};

// A set applied to a document read at the latest state, not yet committed.
struct JsonAppliedSet {
  JsonDocument document;
  // The whole value before the set; absent when the set created the document.
  std::optional<JsonValue> previous;
};

struct JsonDeleteOutcome {
  // Absent when nothing was written.
  std::optional<DataCommitReceipt> commit;
  bool deleted = false;
};

struct JsonSetEntry {
  JsonDocumentId id;
  JsonPath path;
  JsonValue value;
};

struct JsonBatchSetItemOutcome {
  uint64_t document_version = 0;
  bool created = false;
  bool operator==(const JsonBatchSetItemOutcome&) const = default;
};

// The working copy of one document during a batch delete. The absent state
// (no document before the batch) is built by the caller: all members empty.
struct BatchDeleteState {
  // Absent when the document does not exist or was deleted whole in the batch.
  std::optional<JsonDocument> document;
  // The value as loaded before the batch; index upkeep compares against it.
  std::optional<JsonValue> loaded_value;
  bool changed = false;

  static BatchDeleteState existing(JsonDocument document);
  // Removes the value at `path` from the working copy (the whole document for
  // the root path); false when there was nothing to remove.
  diagnostics::EngineResult<bool> remove(const JsonPath& path);
};

struct JsonVersionedValue {
  JsonValue value;
  core::CommitVersion version;
  core::Timestamp timestamp;
  uint64_t document_version = 0;
};

struct JsonHistoryRow {
  std::optional<uint64_t> document_version;  // absent for a deletion
  std::optional<core::Timestamp> committed_at;
  std::optional<JsonValue> value;  // absent for a deletion
  core::CommitVersion version;
  core::Timestamp timestamp;
  bool tombstone = false;
};

struct JsonListPage {
  std::vector<JsonDocumentId> items;
  std::optional<JsonDocumentId> cursor;
  bool has_more = false;
};

struct JsonSampleRow {
  JsonDocumentId key;
  JsonValue value;
  core::CommitVersion version;
  core::Timestamp timestamp;
  uint64_t document_version = 0;
};

struct JsonSample {
  std::vector<JsonSampleRow> items;
  uint64_t total_count = 0;
};

// One item of a batch read; the root path asks for the whole document.
struct JsonGetEntry {
  JsonDocumentId id;
  JsonPath path;
};

}  // namespace morvex::engine::data::json
