// KV batch handlers: kv_batch_get, kv_batch_exists, kv_batch_put,
// kv_batch_delete. The scope is resolved before any key is looked at; an
// empty key becomes its entry's error item and leaves the others running; a
// whole-batch problem (scope, a key given twice to a write, the engine's read
// or commit) fails the command with no items. Every valid entry of a write
// goes into one commit, so the batch is written whole or not at all (above
// the storage's per-commit bound the commit is refused and nothing is
// stored). One slot per input position is filled out of order and finished by
// the shared batch builders.
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/data/kv/kv_key.h"
#include "executor/handler/batch.h"
#include "executor/handler/engine_call.h"
#include "executor/handler/kv_json_convert.h"
#include "executor/kv/kv_handler.h"

namespace morvex::executor::executor {

namespace {

using engine::data::kv::KvKey;
using types::common::Bytes;
using types::common::MutationEffect;
using types::common::MutationEffectKind;
using types::kv_branch::BatchExistsItemResult;
using types::kv_branch::BatchGetItemResult;
using types::kv_branch::BatchItemResult;

// The error item of an entry whose key failed validation, carrying the
// command's own result record for that key.
template <class T>
BatchItem<T> error_item(uint64_t index, T result, const engine::diagnostics::EngineError& failure) {
  BatchItem<T> item;
  item.index = index;
  item.status = BatchItemStatus::error;
  item.applied = false;
  item.result = std::move(result);
  item.error = error::ExecutorError::from(failure).status();
  return item;
}

// Splits the keys into error items (in their slots) and the valid list, in
// input order. `result_of` gives an invalid key's result record.
template <class T, class ResultOf>
std::vector<KvValidEntry> validate_keys(const std::vector<Bytes>& keys, BatchSlots<T>& slots, ResultOf result_of) {
  std::vector<KvValidEntry> valid;
  valid.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    auto key = KvKey::create(std::span<const uint8_t>(keys[i].data));
    if (!key) {
      slots[i] = error_item<T>(i, result_of(keys[i]), key.error());
      continue;
    }
    valid.push_back(KvValidEntry{i, keys[i], std::move(*key), std::nullopt});
  }
  return valid;
}

std::vector<KvKey> engine_keys(const std::vector<KvValidEntry>& valid) {
  std::vector<KvKey> keys;
  keys.reserve(valid.size());
  for (const auto& entry : valid) keys.push_back(entry.key);
  return keys;
}

BatchItem<BatchItemResult> write_item(uint64_t index, Bytes key, bool applied, MutationEffect effect,
                                      std::optional<types::common::CommitReceipt> commit) {
  BatchItem<BatchItemResult> item;
  item.index = index;
  item.status = BatchItemStatus::ok;
  item.applied = applied;
  item.effect = effect;
  item.commit = std::move(commit);
  item.result = BatchItemResult{std::move(key)};
  return item;
}

}  // namespace

ExecutorResult<Output> KvHandler::execute_kv_batch_get(const types::kv_branch::KvBatchGet& command) {
  MORVEX_ASSIGN_OR_RETURN(auto service, kv_service(command.branch, command.space));
  BatchSlots<BatchGetItemResult> slots(command.keys.size());
  auto valid = validate_keys(command.keys, slots,
                             [](const Bytes& key) { return BatchGetItemResult{key, false, {}, {}, {}}; });
  if (!valid.empty()) {
    const auto keys = engine_keys(valid);
    MORVEX_ASSIGN_OR_RETURN(auto values, from_engine(service.batch_get(keys)));
    for (size_t i = 0; i < valid.size(); ++i) {
      slots[valid[i].index] = batch_get_result(valid[i].index, std::move(valid[i].key_bytes), values[i]);
    }
  }
  return Output(output::BatchGetResults{kv_batch_get_result(unwrap_slots(std::move(slots), "batch get result"))});
}

ExecutorResult<Output> KvHandler::execute_kv_batch_exists(const types::kv_branch::KvBatchExists& command) {
  MORVEX_ASSIGN_OR_RETURN(auto service, kv_service(command.branch, command.space));
  BatchSlots<BatchExistsItemResult> slots(command.keys.size());
  auto valid =
      validate_keys(command.keys, slots, [](const Bytes& key) { return BatchExistsItemResult{key, false}; });
  if (!valid.empty()) {
    const auto keys = engine_keys(valid);
    MORVEX_ASSIGN_OR_RETURN(auto present, from_engine(service.batch_exists(keys)));
    for (size_t i = 0; i < valid.size(); ++i) {
      BatchItem<BatchExistsItemResult> item;
      item.index = valid[i].index;
      item.result = BatchExistsItemResult{std::move(valid[i].key_bytes), static_cast<bool>(present[i])};
      slots[valid[i].index] = std::move(item);
    }
  }
  return Output(
      output::BatchExistsResults{kv_batch_exists_result(unwrap_slots(std::move(slots), "batch exists result"))});
}

ExecutorResult<Output> KvHandler::execute_kv_batch_put(types::kv_branch::KvBatchPut command) {
  MORVEX_ASSIGN_OR_RETURN(auto service, kv_service(command.branch, command.space));
  auto& entries = command.entries;
  BatchSlots<BatchItemResult> slots(entries.size());
  // The valid entries' places and their pairs, in input order. Each entry's
  // value is moved into its pair and on into the commit; its key bytes move
  // into its pair's key, which the engine reads where it lies, and on into
  // its item.
  std::vector<size_t> places;
  std::vector<std::pair<KvKey, engine::data::kv::KvValue>> pairs;
  places.reserve(entries.size());
  pairs.reserve(entries.size());
  // Keys that rise strictly in input order, as a bulk load's do, cannot
  // repeat; only a batch whose keys fall somewhere is checked for a repeat,
  // in one hashed pass. Either way a repeat refuses the whole command.
  bool rising = true;
  std::string_view previous;
  for (size_t i = 0; i < entries.size(); ++i) {
    auto& entry = entries[i];
    if (entry.key.data.empty()) {
      auto refused = KvKey::create(std::span<const uint8_t>(entry.key.data));
      slots[i] = error_item<BatchItemResult>(i, BatchItemResult{std::move(entry.key)}, refused.error());
      continue;
    }
    // The view stays good as the bytes move on: a moved vector keeps its buffer.
    const std::string_view view = kv_key_view(entry.key.data);
    if (!places.empty() && !(previous < view)) rising = false;
    previous = view;
    auto key = KvKey::create(std::move(entry.key.data));
    if (!key) return std::unexpected(error::ExecutorError::from(key.error()));
    places.push_back(i);
    pairs.emplace_back(std::move(*key), std::move(entry.value.data));
  }
  if (!rising) {
    std::unordered_set<std::string_view> seen;
    seen.reserve(pairs.size());
    for (const auto& pair : pairs) {
      if (!seen.insert(kv_key_view(pair.first.bytes())).second) return std::unexpected(duplicate_valid_keys_error());
    }
  }
  if (!pairs.empty()) {
    MORVEX_ASSIGN_OR_RETURN(auto outcome, from_engine(service.put_batch_from(pairs)));
    const auto receipt = commit_receipt(outcome.commit);
    for (size_t j = 0; j < places.size(); ++j) {
      const bool created = outcome.created[j];
      const MutationEffect effect{true, created ? MutationEffectKind::created : MutationEffectKind::updated, !created,
                                  1};
      slots[places[j]] = write_item(places[j], Bytes{std::move(pairs[j].first).into_bytes()}, true, effect, receipt);
    }
  }
  return Output(output::BatchResults{finish_batch_results(std::move(slots))});
}

ExecutorResult<Output> KvHandler::execute_kv_batch_delete(const types::kv_branch::KvBatchDelete& command) {
  MORVEX_ASSIGN_OR_RETURN(auto service, kv_service(command.branch, command.space));
  BatchSlots<BatchItemResult> slots(command.keys.size());
  auto valid = validate_keys(command.keys, slots, [](const Bytes& key) { return BatchItemResult{key}; });
  MORVEX_TRY(reject_duplicate_valid_keys(valid));
  if (!valid.empty()) {
    const auto keys = engine_keys(valid);
    MORVEX_ASSIGN_OR_RETURN(auto outcome, from_engine(service.delete_batch(keys)));
    std::optional<types::common::CommitReceipt> receipt;
    if (outcome.commit) receipt = commit_receipt(*outcome.commit);
    for (size_t i = 0; i < valid.size(); ++i) {
      slots[valid[i].index] = outcome.deleted[i]
                                  ? write_item(valid[i].index, valid[i].key_bytes, true,
                                               {true, MutationEffectKind::deleted, true, 1}, receipt)
                                  : write_item(valid[i].index, valid[i].key_bytes, false,
                                               {false, MutationEffectKind::not_found, false, 0}, {});
    }
  }
  return Output(output::BatchResults{kv_batch_result(unwrap_slots(std::move(slots), "batch result"))});
}

}  // namespace morvex::executor::executor
