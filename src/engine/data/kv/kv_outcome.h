// The results of the KV service: write outcomes (with their commit receipt
// and whether the key existed), versioned values, history rows, scan rows,
// key pages and samples.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/time.h"
#include "core/version.h"
#include "engine/data/data_commit_receipt.h"
#include "engine/data/kv/kv_key.h"

namespace morvex::engine::data::kv {

struct KvPutOutcome {
  DataCommitReceipt commit;
  // The key had no live value before (no row, or a deletion marker).
  bool created = false;
};

struct KvDeleteOutcome {
  // Absent when nothing was written.
  std::optional<DataCommitReceipt> commit;
  bool deleted = false;
};

struct KvPutBatchOutcome {
  DataCommitReceipt commit;
  std::vector<bool> created;
};

struct KvDeleteBatchOutcome {
  // Absent when no key held a live value, so nothing was written.
  std::optional<DataCommitReceipt> commit;
  std::vector<bool> deleted;
};

struct KvVersionedValue {
  KvValue value;
  core::CommitVersion version;
  core::Timestamp timestamp;
  bool operator==(const KvVersionedValue&) const = default;
};

struct KvHistoryRow {
  std::optional<KvValue> value;
  bool tombstone = false;
  core::CommitVersion version;
  core::Timestamp timestamp;
  std::optional<core::Timestamp> committed_at;
  bool operator==(const KvHistoryRow&) const = default;
};

struct KvScanRow {
  KvKey key;
  KvValue value;
  core::CommitVersion version;
  core::Timestamp timestamp;
  bool operator==(const KvScanRow&) const = default;
};

// A scanned row lent to a visitor: its user key and value view the read's
// own bytes, good only during the visit.
struct KvScanRowView {
  std::span<const uint8_t> key;
  std::span<const uint8_t> value;
  core::CommitVersion version;
  core::Timestamp timestamp;
};

struct KvListPage {
  std::vector<KvKey> keys;
  std::optional<KvKey> cursor;
  bool has_more = false;
  bool operator==(const KvListPage&) const = default;
};

struct KvSample {
  std::vector<KvScanRow> items;
  uint64_t total = 0;
  bool operator==(const KvSample&) const = default;
};

}  // namespace morvex::engine::data::kv
