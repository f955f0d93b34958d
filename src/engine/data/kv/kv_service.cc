// The write half of the KV service: put, delete (`remove`, as `delete` is a
// C++ keyword), put_batch, delete_batch and the two blocks the executor's batch commands
// build one commit from (encode_batch_key, commit_batch).
#include "engine/data/kv/kv_service.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/row_key.h"

namespace morvex::engine::data::kv {

namespace {

bool live(const std::optional<persistence::PersistenceReadRow>& row) { return row && !row->tombstone; }

}  // namespace

RowKey KvService::row_key(std::span<const uint8_t> key_bytes) const {
  return persistence::encode_user_key(persistence::RowTag::Kv, view_.space().as_str(), key_bytes);
}

persistence::RowAddress KvService::row_address(const branch::BranchCatalogRecord& record, RowKey key) const {
  return persistence::RowAddress{std::move(key), record.storage_branch_id, persistence::RowClass::Kv};
}

EngineResult<std::optional<persistence::PersistenceReadRow>> KvService::read_latest_row(
    const branch::BranchCatalogRecord& record, const RowKey& key) const {
  return view_.persistence().read_row(row_address(record, key), read_latest());
}

EngineResult<RowKey> KvService::encode_batch_key(const KvKey& key, SeenKeys& seen) const {
  RowKey encoded = row_key(key.bytes());
  if (!seen.insert(encoded).second) {
    return std::unexpected(
        EngineError::build(engine_codes::kInvalidArgumentKvBatchDuplicateKey, "KV batch contains duplicate keys"));
  }
  return encoded;
}

EngineResult<DataCommitReceipt> KvService::commit_batch(const branch::BranchCatalogRecord& record,
                                                        std::vector<persistence::RowMutation> mutations) const {
  static const EngineError kEmpty =
      EngineError::build(engine_codes::kInvalidArgumentKvBatch, "KV batch must contain at least one mutation");
  return view_.commit_batch(record, std::move(mutations), kEmpty);
}

EngineResult<KvPutOutcome> KvService::put(KvKey key, KvValue value) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  return put_to(record, std::move(key), std::move(value));
}

EngineResult<KvPutOutcome> KvService::put_to(const branch::BranchCatalogRecord& record, KvKey key,
                                             KvValue value) const {
  // One key cannot repeat itself: the batch's duplicate check has nothing to
  // find, and the one address serves the read and the write.
  persistence::RowAddress address = row_address(record, row_key(key.bytes()));
  MORVEX_ASSIGN_OR_RETURN(auto current, view_.persistence().read_row(address, read_latest()));
  std::vector<persistence::RowMutation> mutations;
  mutations.push_back(persistence::RowPut{std::move(address), std::move(value)});
  MORVEX_ASSIGN_OR_RETURN(auto receipt, commit_batch(record, std::move(mutations)));
  return KvPutOutcome{receipt, !live(current)};
}

EngineResult<KvDeleteOutcome> KvService::remove(KvKey key) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  return remove_from(record, std::move(key));
}

EngineResult<KvDeleteOutcome> KvService::remove_from(const branch::BranchCatalogRecord& record, KvKey key) const {
  SeenKeys seen;
  MORVEX_ASSIGN_OR_RETURN(RowKey encoded, encode_batch_key(key, seen));
  MORVEX_ASSIGN_OR_RETURN(auto current, read_latest_row(record, encoded));
  if (!live(current)) return KvDeleteOutcome{std::nullopt, false};
  std::vector<persistence::RowMutation> mutations;
  mutations.push_back(persistence::RowDelete{row_address(record, std::move(encoded))});
  MORVEX_ASSIGN_OR_RETURN(auto receipt, commit_batch(record, std::move(mutations)));
  return KvDeleteOutcome{receipt, true};
}

EngineResult<KvPutBatchOutcome> KvService::put_batch(std::vector<std::pair<KvKey, KvValue>> pairs) const {
  return put_batch_from(pairs);
}

EngineResult<KvPutBatchOutcome> KvService::put_batch_from(std::span<std::pair<KvKey, KvValue>> pairs) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  std::vector<persistence::RowMutation> mutations;
  std::vector<std::span<const uint8_t>> keys;
  mutations.reserve(pairs.size());
  keys.reserve(pairs.size());
  // Each row key is written once, into the address the put keeps; the repeat
  // check and the read view it there (moving a row leaves its key's bytes
  // where they are). Keys rising strictly cannot repeat: only a batch whose
  // keys fall somewhere is searched for its first repeat. The whole batch's
  // latest rows are read in one call; a repeated key is refused after the
  // keys before it were read, so a failed read still wins over it.
  bool rising = true;
  for (auto& [key, value] : pairs) {
    persistence::RowAddress address = row_address(record, row_key(key.bytes()));
    if (!keys.empty() && !std::ranges::lexicographical_compare(keys.back(), address.key)) rising = false;
    mutations.push_back(persistence::RowPut{std::move(address), std::move(value)});
    keys.push_back(std::get<persistence::RowPut>(mutations.back()).address.key);
  }
  bool repeated = false;
  if (!rising) {
    std::unordered_set<std::string_view> seen;
    seen.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      if (!seen.insert(std::string_view(reinterpret_cast<const char*>(keys[i].data()), keys[i].size())).second) {
        keys.resize(i);
        repeated = true;
        break;
      }
    }
  }
  MORVEX_ASSIGN_OR_RETURN(auto live,
                          view_.persistence().read_latest_live(record.storage_branch_id, persistence::RowClass::Kv, keys));
  if (repeated) {
    return std::unexpected(
        EngineError::build(engine_codes::kInvalidArgumentKvBatchDuplicateKey, "KV batch contains duplicate keys"));
  }
  std::vector<bool> created(live.size());
  for (size_t i = 0; i < live.size(); ++i) created[i] = live[i] == 0;
  MORVEX_ASSIGN_OR_RETURN(auto receipt, commit_batch(record, std::move(mutations)));
  return KvPutBatchOutcome{receipt, std::move(created)};
}

EngineResult<KvDeleteBatchOutcome> KvService::delete_batch(std::span<const KvKey> keys) const {
  if (keys.empty()) {
    return std::unexpected(
        EngineError::build(engine_codes::kInvalidArgumentKvBatch, "KV batch must contain at least one mutation"));
  }
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  SeenKeys seen;
  std::vector<persistence::RowMutation> mutations;
  std::vector<bool> deleted;
  deleted.reserve(keys.size());
  for (const auto& key : keys) {
    MORVEX_ASSIGN_OR_RETURN(RowKey encoded, encode_batch_key(key, seen));
    MORVEX_ASSIGN_OR_RETURN(auto current, read_latest_row(record, encoded));
    deleted.push_back(live(current));
    if (live(current)) mutations.push_back(persistence::RowDelete{row_address(record, std::move(encoded))});
  }
  if (mutations.empty()) return KvDeleteBatchOutcome{std::nullopt, std::move(deleted)};
  MORVEX_ASSIGN_OR_RETURN(auto receipt, commit_batch(record, std::move(mutations)));
  return KvDeleteBatchOutcome{receipt, std::move(deleted)};
}

}  // namespace morvex::engine::data::kv
