// What every batch command shares (KV, JSON-document, event, vector, graph):
// the result builders that turn a finished item list into a BatchResult, the
// slot list a handler fills out of order, and the refusal of a batch that
// names one target twice before anything reaches the engine.
//
// The builders only aggregate: they never create, drop or reorder items.
// Builder rule over n items:
//   status   ok when n = 0; error when every item is error; partial when some
//            (not all) are error, or any is miss, or some but not all are
//            applied; otherwise ok
//   applied  at least one item applied
//   commit   the first item receipt, when every item receipt equals it in
//            every field; absent when none or when two differ
//   mode     a constant of the builder: atomic for the graph batch write,
//            itemwise for every other batch
//
// API (free functions, none takes the executor):
//   batch_result(mode, items) / itemwise_batch_result(items) / atomic_batch_result(items)
//   kv_batch_result, kv_batch_get_result (json_batch_get_batch_result),
//   kv_batch_exists_result, presence_exists_result          the named itemwise builders
//   BatchSlots<T>, unwrap_slots(slots, label)               one slot per input entry
//   finish_batch_results(slots), finish_presence_exists_results(slots)
//   finish_vector_batch_results(slots), finish_vector_batch_get_results(slots)
//   reject_duplicates(entries, key_of, code, message)       key_of(entry) -> a borrowed,
//                                                           ordered key (string_view, pair ...)
//   reject_duplicate_valid_keys(entries)                    the KV batch writes' refusal
//   kv_key_view(bytes)                                      raw key bytes as a borrowed key
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.h"
#include "engine/data/kv/kv_key.h"
#include "executor/error/executor_error.h"
#include "executor/types/common/batch_item.h"
#include "executor/types/common/batch_result.h"
#include "executor/types/common/bytes.h"
#include "executor/types/kv_branch/batch_item_results.h"
#include "executor/types/vector/vector_value_records.h"

namespace morvex::executor::executor {

using types::common::BatchExistsPresence;
using types::common::BatchItem;
using types::common::BatchItemStatus;
using types::common::BatchMode;
using types::common::BatchResult;
using types::common::BatchStatus;

template <class T>
BatchResult<T> batch_result(BatchMode mode, std::vector<BatchItem<T>> items) {
  BatchResult<T> result;
  result.mode = mode;
  const size_t n = items.size();
  size_t errors = 0;
  size_t applied = 0;
  bool any_miss = false;
  bool receipts_agree = true;
  for (const auto& item : items) {
    if (item.status == BatchItemStatus::error) ++errors;
    if (item.status == BatchItemStatus::miss) any_miss = true;
    if (item.applied) ++applied;
    if (!item.commit || !receipts_agree) continue;
    if (!result.commit) {
      result.commit = item.commit;
    } else if (!(*result.commit == *item.commit)) {
      receipts_agree = false;
    }
  }
  if (!receipts_agree) result.commit.reset();
  result.applied = applied > 0;
  if (n == 0) {
    result.status = BatchStatus::ok;
  } else if (errors == n) {
    result.status = BatchStatus::error;
  } else if (errors > 0 || any_miss || (applied > 0 && applied < n)) {
    result.status = BatchStatus::partial;
  } else {
    result.status = BatchStatus::ok;
  }
  result.items = std::move(items);
  return result;
}

template <class T>
BatchResult<T> itemwise_batch_result(std::vector<BatchItem<T>> items) {
  return batch_result(BatchMode::itemwise, std::move(items));
}

template <class T>
BatchResult<T> atomic_batch_result(std::vector<BatchItem<T>> items) {
  return batch_result(BatchMode::atomic, std::move(items));
}

BatchResult<types::kv_branch::BatchItemResult> kv_batch_result(
    std::vector<BatchItem<types::kv_branch::BatchItemResult>> items);
BatchResult<types::kv_branch::BatchExistsItemResult> kv_batch_exists_result(
    std::vector<BatchItem<types::kv_branch::BatchExistsItemResult>> items);
BatchResult<BatchExistsPresence> presence_exists_result(std::vector<BatchItem<BatchExistsPresence>> items);

// One function for the KV and the JSON-document batch get.
template <class T>
BatchResult<T> kv_batch_get_result(std::vector<BatchItem<T>> items) {
  return itemwise_batch_result(std::move(items));
}
template <class T>
BatchResult<T> json_batch_get_batch_result(std::vector<BatchItem<T>> items) {
  return kv_batch_get_result(std::move(items));
}

// One optional item per input entry, in input order; the handler fills each
// exactly once, in whatever order its work produces them.
template <class T>
using BatchSlots = std::vector<std::optional<BatchItem<T>>>;

// An empty slot is a broken handler, never a result of input.
template <class T>
std::vector<BatchItem<T>> unwrap_slots(BatchSlots<T> slots, std::string_view label) {
  std::vector<BatchItem<T>> items;
  items.reserve(slots.size());
  for (auto& slot : slots) {
    if (!slot) {
      const std::string message = "all " + std::string(label) + " slots are filled";
      MORVEX_CHECK(false, message.c_str());
    }
    items.push_back(std::move(*slot));
  }
  return items;
}

BatchResult<types::kv_branch::BatchItemResult> finish_batch_results(BatchSlots<types::kv_branch::BatchItemResult> slots);
BatchResult<BatchExistsPresence> finish_presence_exists_results(BatchSlots<BatchExistsPresence> slots);
BatchResult<types::vector::VectorBatchItemResult> finish_vector_batch_results(
    BatchSlots<types::vector::VectorBatchItemResult> slots);
BatchResult<types::vector::VectorBatchGetItemResult> finish_vector_batch_get_results(
    BatchSlots<types::vector::VectorBatchGetItemResult> slots);

// Walks the caller's validated entries in input order with a set of borrowed
// keys; the second occurrence of the first repeated key fails the whole
// command with `code` and `message` (no details, no hints: the message
// names neither key nor position).
template <class Entry, class KeyOf>
error::ExecutorResult<void> reject_duplicates(std::span<const Entry> entries, KeyOf key_of, std::string_view code,
                                              std::string_view message) {
  using Key = std::decay_t<decltype(key_of(std::declval<const Entry&>()))>;
  std::set<Key> seen;
  for (const auto& entry : entries) {
    if (!seen.insert(key_of(entry)).second) {
      return std::unexpected(error::render_status(code, std::string(message)));
    }
  }
  return {};
}

// Raw key bytes as an ordered, borrowed key (byte order, shorter first on a
// common prefix).
inline std::string_view kv_key_view(const std::vector<uint8_t>& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// One entry of a KV batch whose key passed validation: its input position,
// its key bytes as sent (echoed in its item), the validated key and, for a
// put, its value.
struct KvValidEntry {
  uint64_t index = 0;
  types::common::Bytes key_bytes;
  engine::data::kv::KvKey key;
  std::optional<engine::data::kv::KvValue> value;
};

// `executor_codes::kInvalidArgumentKvBatchDuplicateKey`, "KV batch contains duplicate keys".
error::ExecutorResult<void> reject_duplicate_valid_keys(std::span<const KvValidEntry> entries);
// That refusal alone, for a writer that finds the repeat itself.
error::ExecutorError duplicate_valid_keys_error();

}  // namespace morvex::executor::executor
