// KvService: the key-value data model over one branch and one space. A KV
// row's key is encode_user_key('k', space, raw key bytes) and its value the
// raw value bytes, row class Kv, in the branch's storage branch. Every write
// reads the key's latest row (to report whether it existed) and commits
// through the data-service frame; every read starts with the branch lookup,
// and deletion markers hide a key everywhere except in its history.
//
// A short-lived view (see DataServiceView); one caller at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "engine/data/data_service_view.h"
#include "engine/data/kv/kv_key.h"
#include "engine/data/kv/kv_outcome.h"
#include "engine/data/read_selector.h"

namespace morvex::engine::data::kv {

using RowKey = std::vector<uint8_t>;
using SeenKeys = std::set<RowKey>;

class KvService {
 public:
  explicit KvService(DataServiceView view) : view_(std::move(view)) {}

  EngineResult<branch::BranchCatalogRecord> branch_record() const { return view_.branch_record(); }

  // --- writes (kv_service.cc) ---
  EngineResult<KvPutOutcome> put(KvKey key, KvValue value) const;
  EngineResult<KvDeleteOutcome> remove(KvKey key) const;
  // The same writes on the branch's active record, which the caller has
  // just looked up on a healthy control plane (as `put` and `remove` would).
  EngineResult<KvPutOutcome> put_to(const branch::BranchCatalogRecord& record, KvKey key, KvValue value) const;
  EngineResult<KvDeleteOutcome> remove_from(const branch::BranchCatalogRecord& record, KvKey key) const;
  // One atomic commit; a repeated key or an empty list fails whole.
  EngineResult<KvPutBatchOutcome> put_batch(std::vector<std::pair<KvKey, KvValue>> pairs) const;
  // The same commit over pairs the caller keeps: each key is read where it
  // lies and each value is moved into the commit, leaving it empty there.
  EngineResult<KvPutBatchOutcome> put_batch_from(std::span<std::pair<KvKey, KvValue>> pairs) const;
  // One atomic commit deleting the keys that hold a live value; no commit
  // when none does. A repeated key or an empty list fails whole.
  EngineResult<KvDeleteBatchOutcome> delete_batch(std::span<const KvKey> keys) const;
  // The row key; `engine_codes::kInvalidArgumentKvBatchDuplicateKey` when `seen` held it.
  EngineResult<RowKey> encode_batch_key(const KvKey& key, SeenKeys& seen) const;
  EngineResult<DataCommitReceipt> commit_batch(const branch::BranchCatalogRecord& record,
                                               std::vector<persistence::RowMutation> mutations) const;
  persistence::RowAddress row_address(const branch::BranchCatalogRecord& record, RowKey row_key) const;

  // --- reads (kv_service_read.cc) ---
  EngineResult<std::optional<KvVersionedValue>> get_versioned(const KvKey& key) const;
  EngineResult<std::optional<KvVersionedValue>> get_versioned_at(const KvKey& key, core::Timestamp at) const;
  EngineResult<std::optional<KvVersionedValue>> get_versioned_with_selector(const KvKey& key,
                                                                            const ReadSelector& selector) const;
  // The same read on a record looked up as above.
  EngineResult<std::optional<KvVersionedValue>> get_from(const branch::BranchCatalogRecord& record, const KvKey& key,
                                                         const ReadSelector& selector) const;
  EngineResult<bool> exists(const KvKey& key) const;
  // Newest first, deletions included; absent for a key never written.
  EngineResult<std::optional<std::vector<KvHistoryRow>>> get_versions(const KvKey& key) const;
  EngineResult<std::vector<std::optional<KvVersionedValue>>> batch_get(std::span<const KvKey> keys) const;
  EngineResult<std::vector<bool>> batch_exists(std::span<const KvKey> keys) const;
  EngineResult<std::vector<KvKey>> list(const std::optional<RowKey>& prefix) const;
  EngineResult<std::vector<KvKey>> list_at(const std::optional<RowKey>& prefix, core::Timestamp at) const;
  EngineResult<std::vector<KvKey>> list_with_selector(const std::optional<RowKey>& prefix,
                                                      const ReadSelector& selector) const;
  EngineResult<KvListPage> list_page(const std::optional<RowKey>& prefix, const std::optional<KvKey>& cursor,
                                     uint64_t limit) const;
  EngineResult<KvListPage> list_at_page(const std::optional<RowKey>& prefix, const std::optional<KvKey>& cursor,
                                        uint64_t limit, core::Timestamp at) const;
  EngineResult<KvListPage> list_page_with_selector(const std::optional<RowKey>& prefix,
                                                   const std::optional<KvKey>& cursor, uint64_t limit,
                                                   const ReadSelector& selector) const;
  EngineResult<std::vector<KvKey>> scan_keys_after_cursor(const std::optional<RowKey>& prefix,
                                                          const std::optional<KvKey>& cursor, uint64_t want,
                                                          const ReadSelector& selector) const;
  EngineResult<std::vector<KvScanRow>> scan(const std::optional<KvKey>& start, std::optional<uint64_t> limit) const;
  // The rows scan(nullopt, nullopt) returns, in the same order with the same
  // errors, each lent to `visit` as it is read instead of copied out; a
  // false answer ends the read.
  EngineResult<void> scan_each(const std::function<bool(const KvScanRowView&)>& visit) const;
  // [start, end), at the latest state.
  EngineResult<std::vector<KvScanRow>> scan_range(const std::optional<KvKey>& start, const std::optional<KvKey>& end,
                                                  std::optional<uint64_t> limit) const;
  EngineResult<uint64_t> count(const std::optional<RowKey>& prefix) const;
  EngineResult<uint64_t> count_at(const std::optional<RowKey>& prefix, core::Timestamp at) const;
  EngineResult<uint64_t> count_with_selector(const std::optional<RowKey>& prefix, const ReadSelector& selector) const;
  EngineResult<KvSample> sample(const std::optional<RowKey>& prefix, uint64_t n) const;

 private:
  RowKey row_key(std::span<const uint8_t> key_bytes) const;
  EngineResult<std::optional<persistence::PersistenceReadRow>> read_latest_row(
      const branch::BranchCatalogRecord& record, const RowKey& key) const;
  EngineResult<KvKey> decode_key(const persistence::PersistenceReadRow& row) const;
  EngineResult<KvScanRow> scan_row_from_row(persistence::PersistenceReadRow row) const;
  EngineResult<std::vector<persistence::PersistenceReadRow>> scan_prefix_rows(
      const branch::BranchCatalogRecord& record, const std::optional<RowKey>& prefix,
      const ReadSelector& selector) const;

  DataServiceView view_;
};

}  // namespace morvex::engine::data::kv
