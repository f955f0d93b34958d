// Vector batch and bulk-delete handlers. A batch answers one item per input
// in input order: an input that cannot be used (a bad key, vector or
// metadata, a wrong length) becomes an error item at its place and the rest
// go on, while a bad name or scope, a missing collection, a key given twice
// to a write batch and any engine failure fail the whole command with no
// items. The usable inputs reach the engine in one call, so a write batch or
// bulk delete is one commit: the storage bound refuses it whole, and a
// refused command writes nothing.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "executor/error/error_codes.h"
#include "executor/handler/batch.h"
#include "executor/handler/engine_call.h"
#include "executor/handler/kv_json_convert.h"
#include "executor/vector/vector_convert.h"
#include "executor/vector/vector_handler.h"

namespace morvex::executor::executor {

namespace vector_batch {

using types::common::CommitReceipt;
using types::common::MutationEffect;
using types::common::MutationEffectKind;
using types::vector::VectorBatchGetItemResult;
using types::vector::VectorBatchItemResult;

constexpr std::string_view kDuplicateCode = executor_codes::kInvalidArgumentVectorBatchDuplicateKey;
constexpr std::string_view kDuplicateMessage = "vector batch contains duplicate keys";

// The usable inputs in input order: each converted value with its input
// position.
template <class Value>
struct ValidInputs {
  // The two lists run in step: values[j] came from input places[j]. If input 1 of three is
  // refused, `places` is {0, 2}, and the engine's answer for values[1] belongs in slot 2.
  std::vector<uint64_t> places;
  std::vector<Value> values;
};

// A refused input has neither effect nor commit. The caller chooses `result`, since the commands
// differ in what a refused item shows there: an empty record or nothing.
template <class T>
BatchItem<T> refused_item(uint64_t index, ExecutorError error, std::optional<T> result) {
  return BatchItem<T>{index,
                      BatchItemStatus::error,
                      false,
                      std::nullopt,
                      std::nullopt,
                      std::move(result),
                      std::move(error).into_status()};
}

// Looked up before any input, so an empty batch on a missing collection
// still fails (`engine_codes::kNotFoundVectorCollection`, "vector collection does
// not exist"). Only the configuration row is read: the collection's summary
// would count its vectors, a scan of the whole collection per batch.
ExecutorResult<uint64_t> collection_dimension(const engine_vector::VectorService& service,
                                              const engine_vector::VectorCollectionName& name) {
  // The lookup reads the latest state through the branch record, and a failure of either step ends
  // the command, not one item.
  MORVEX_ASSIGN_OR_RETURN(auto record, from_engine(service.branch_record()));
  MORVEX_ASSIGN_OR_RETURN(auto lookup, from_engine(service.store().require_collection_config_with_generation(
                                           record, name, engine::data::read_latest())));
  return lookup.config.dimension();
}

// Every key converted; a refused key fills its slot with an error item carrying
// `refused_result`.
template <class T>
ValidInputs<engine_vector::VectorKey> convert_keys(std::vector<std::string>& keys, BatchSlots<T>& slots,
                                                   const std::optional<T>& refused_result) {
  ValidInputs<engine_vector::VectorKey> valid;
  for (uint64_t i = 0; i < keys.size(); ++i) {
    // The strings may be moved out here, so `keys` must not be read after this call; the callers
    // take its size for the slots beforehand.
    auto key = vector_key(std::move(keys[i]));
    if (!key) {
      // Refused places are filled now and the places listed in `valid` after the engine call, so
      // between them each slot gets its item.
      slots[i] = refused_item<T>(i, std::move(key).error(), refused_result);
      continue;
    }
    valid.places.push_back(i);
    valid.values.push_back(std::move(*key));
  }
  return valid;
}

// Sees converted keys only. A key that cannot be used and is given twice therefore makes two error
// items and does not fail the batch as a duplicate.
ExecutorResult<void> reject_duplicate_keys(std::span<const engine_vector::VectorKey> keys) {
  return reject_duplicates(
      keys, [](const engine_vector::VectorKey& key) { return std::string_view(key.as_str()); }, kDuplicateCode,
      kDuplicateMessage);
}

// Compares keys alone: two entries for one key are refused even when their vectors and metadata
// are equal.
ExecutorResult<void> reject_duplicate_keys(std::span<const engine_vector::VectorUpsertEntry> entries) {
  return reject_duplicates(
      entries, [](const engine_vector::VectorUpsertEntry& entry) { return std::string_view(entry.key.as_str()); },
      kDuplicateCode, kDuplicateMessage);
}

// Used for upserts and deletes alike; a delete passes no revision. `commit` is taken by value
// because the items of a batch each carry a copy of the same receipt.
BatchItem<VectorBatchItemResult> written_item(uint64_t index, MutationEffect effect, CommitReceipt commit,
                                              std::optional<uint64_t> revision) {
  return BatchItem<VectorBatchItemResult>{
      index, BatchItemStatus::ok, true, effect, std::move(commit), VectorBatchItemResult{revision}, std::nullopt};
}

// A key without a live vector: nothing deleted, nothing committed.
BatchItem<VectorBatchItemResult> not_found_item(uint64_t index) {
  // The status is ok because a missing key is no error for a delete. The effect's kind tells it
  // from a deletion, and it carries no receipt even when other keys of the batch were deleted in a
  // commit.
  return BatchItem<VectorBatchItemResult>{index,        BatchItemStatus::ok,
                                          false,        MutationEffect{false, MutationEffectKind::not_found, false, 0},
                                          std::nullopt, VectorBatchItemResult{},
                                          std::nullopt};
}

}  // namespace vector_batch

// Sorts the entries into refused slots and usable values, writes the usable ones in one call and
// deals the answers back to their input places. With dimension 3 and vectors of length 3, 2 and 3,
// slot 1 gets the mismatch error, `places` is {0, 2} and created()[1] describes input 2.
ExecutorResult<Output> VectorHandler::execute_vector_batch_upsert(types::vector_commands::VectorBatchUpsert command) {
  using namespace vector_batch;
  MORVEX_ASSIGN_OR_RETURN(auto name, vector_collection_name(std::move(command.collection)));
  MORVEX_ASSIGN_OR_RETURN(auto service, vector_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(uint64_t dimension, collection_dimension(service, name));
  BatchSlots<VectorBatchItemResult> slots(command.entries.size());
  ValidInputs<engine_vector::VectorUpsertEntry> valid;
  for (uint64_t i = 0; i < command.entries.size(); ++i) {
    auto entry = vector_upsert_entry(command.entries[i]);
    // Only an entry that converted has a length to compare. A mismatch turns the entry into an
    // error, so the branch below refuses both causes alike. The message is built from the entry's
    // length before the assignment replaces the entry.
    if (entry && entry->embedding.dimension() != dimension) {
      entry = std::unexpected(error::render_status(executor_codes::kInvalidArgumentVectorDimension,
                                                   "vector dimension mismatch: expected " + std::to_string(dimension) +
                                                       ", got " + std::to_string(entry->embedding.dimension())));
    }
    if (!entry) {
      slots[i] = refused_item<VectorBatchItemResult>(i, std::move(entry).error(), VectorBatchItemResult{});
      continue;
    }
    valid.places.push_back(i);
    valid.values.push_back(std::move(*entry));
  }
  // Without a usable entry the engine is not called: an empty batch, or one whose entries were all
  // refused, answers from its slots and makes no commit.
  if (!valid.values.empty()) {
    // Has to come before the write, so that a repeated key fails the command while nothing is
    // stored. The error items gathered so far are dropped with it. Entries refused above do not
    // count: a key given once with a wrong length and once with the right one is no duplicate.
    MORVEX_TRY(reject_duplicate_keys(std::span<const engine_vector::VectorUpsertEntry>(valid.values)));
    MORVEX_ASSIGN_OR_RETURN(auto outcome, from_engine(service.writes().batch_upsert(name, valid.values)));
    // At least one entry was passed in, so a commit is expected even if every vector was only
    // updated; the next line relies on it.
    MORVEX_CHECK(outcome.commit().has_value(), "a batch upsert of usable entries commits");
    const CommitReceipt commit = commit_receipt(*outcome.commit());
    // The engine's lists are read at j, the position among the usable entries, and the slot is
    // chosen by places[j]. The two differ as soon as an earlier entry was refused.
    for (size_t j = 0; j < valid.places.size(); ++j) {
      const bool created = outcome.created()[j];
      // The third member of the effect tells whether the key already held a vector: false for
      // created, true for updated.
      const MutationEffect effect{true, created ? MutationEffectKind::created : MutationEffectKind::updated, !created,
                                  1};
      slots[valid.places[j]] = written_item(valid.places[j], effect, commit, outcome.vector_revisions()[j]);
    }
  }
  return Output(output::VectorBatchUpsertResults{finish_vector_batch_results(std::move(slots))});
}

ExecutorResult<Output> VectorHandler::execute_vector_batch_delete(types::vector_commands::VectorBatchDelete command) {
  using namespace vector_batch;
  MORVEX_ASSIGN_OR_RETURN(auto name, vector_collection_name(std::move(command.collection)));
  MORVEX_ASSIGN_OR_RETURN(auto service, vector_service(command.branch, command.space));
  // Called for its failure only; the dimension is dropped. The engine call below is skipped when
  // no key is usable, so a missing collection would then go unnoticed.
  MORVEX_TRY(collection_dimension(service, name));
  BatchSlots<VectorBatchItemResult> slots(command.keys.size());
  auto valid = convert_keys(command.keys, slots, std::optional<VectorBatchItemResult>(VectorBatchItemResult{}));
  if (!valid.values.empty()) {
    MORVEX_TRY(reject_duplicate_keys(std::span<const engine_vector::VectorKey>(valid.values)));
    MORVEX_ASSIGN_OR_RETURN(auto outcome, from_engine(service.writes().batch_delete(name, valid.values)));
    // Unlike an upsert, a delete of usable keys may end without a commit, as when none of them has
    // a vector.
    std::optional<CommitReceipt> commit;
    if (outcome.commit) commit = commit_receipt(*outcome.commit);
    for (size_t j = 0; j < valid.places.size(); ++j) {
      const uint64_t index = valid.places[j];
      // With `deleted` {true, false} the first key's item carries the receipt and the second
      // becomes a not-found item. A single deletion is enough to require the commit.
      if (outcome.deleted[j]) {
        MORVEX_CHECK(commit.has_value(), "a batch delete that deleted a vector commits");
        slots[index] =
            written_item(index, MutationEffect{true, MutationEffectKind::deleted, true, 1}, *commit, std::nullopt);
      } else {
        slots[index] = not_found_item(index);
      }
    }
  }
  return Output(output::VectorBatchDeleteResults{finish_vector_batch_results(std::move(slots))});
}

ExecutorResult<Output> VectorHandler::execute_vector_batch_get(types::vector_commands::VectorBatchGet command) {
  using namespace vector_batch;
  MORVEX_ASSIGN_OR_RETURN(auto name, vector_collection_name(std::move(command.collection)));
  MORVEX_ASSIGN_OR_RETURN(auto service, vector_service(command.branch, command.space));
  MORVEX_TRY(collection_dimension(service, name));
  BatchSlots<VectorBatchGetItemResult> slots(command.keys.size());
  auto valid = convert_keys(command.keys, slots, std::optional<VectorBatchGetItemResult>(VectorBatchGetItemResult{}));
  if (!valid.values.empty()) {
    // There is no duplicate check here as in the write batches: a key asked for twice is looked up
    // at both places and fills both slots.
    MORVEX_ASSIGN_OR_RETURN(auto outcome, from_engine(service.reads().batch_get(name, valid.values)));
    for (size_t j = 0; j < valid.places.size(); ++j) {
      const auto& entry = outcome.entries[j];
      VectorBatchGetItemResult result;
      // A key without a vector keeps the default result and gets the status miss, which keeps it
      // apart from the error item of a key that could not be used.
      if (entry) result = VectorBatchGetItemResult{true, vector_versioned_data(*entry)};
      slots[valid.places[j]] =
          BatchItem<VectorBatchGetItemResult>{valid.places[j], entry ? BatchItemStatus::ok : BatchItemStatus::miss,
                                              false,           std::nullopt,
                                              std::nullopt,    std::move(result),
                                              std::nullopt};
    }
  }
  return Output(output::VectorBatchGetResults{finish_vector_batch_get_results(std::move(slots))});
}

ExecutorResult<Output> VectorHandler::execute_vector_batch_exists(types::vector_commands::VectorBatchExists command) {
  using namespace vector_batch;
  MORVEX_ASSIGN_OR_RETURN(auto name, vector_collection_name(std::move(command.collection)));
  MORVEX_ASSIGN_OR_RETURN(auto service, vector_service(command.branch, command.space));
  MORVEX_TRY(collection_dimension(service, name));
  BatchSlots<BatchExistsPresence> slots(command.keys.size());
  // A refused key gets no presence value at all, so its item cannot be read as "does not exist".
  auto valid = convert_keys(command.keys, slots, std::optional<BatchExistsPresence>());
  if (!valid.values.empty()) {
    MORVEX_ASSIGN_OR_RETURN(auto flags, from_engine(service.reads().batch_exists(name, valid.values)));
    for (size_t j = 0; j < valid.places.size(); ++j) {
      // Absence is an ordinary answer here: an ok item with a false flag, where the get command
      // reports a miss.
      slots[valid.places[j]] =
          BatchItem<BatchExistsPresence>{valid.places[j], BatchItemStatus::ok,           false,       std::nullopt,
                                         std::nullopt,    BatchExistsPresence{flags[j]}, std::nullopt};
    }
  }
  return Output(output::VectorBatchExistsResults{finish_presence_exists_results(std::move(slots))});
}

ExecutorResult<Output> VectorHandler::execute_vector_delete_by_filter(types::vector_commands::VectorDeleteByFilter command) {
  MORVEX_ASSIGN_OR_RETURN(auto name, vector_collection_name(std::move(command.collection)));
  // Converted ahead of the scope, so when both the filter and the branch or space are bad, the
  // filter's error is the one reported.
  MORVEX_ASSIGN_OR_RETURN(auto filter, vector_filter(command.filter));
  MORVEX_ASSIGN_OR_RETURN(auto service, vector_service(command.branch, command.space));
  // The collection needs no lookup of its own as in the batches, because this call is made
  // whatever the filter matches and its errors fail the command.
  MORVEX_ASSIGN_OR_RETURN(auto outcome, from_engine(service.writes().delete_by_filter(name, filter)));
  return vector_bulk_delete_output(name, outcome);
}

ExecutorResult<Output> VectorHandler::execute_vector_delete_all(types::vector_commands::VectorDeleteAll command) {
  MORVEX_ASSIGN_OR_RETURN(auto name, vector_collection_name(std::move(command.collection)));
  MORVEX_ASSIGN_OR_RETURN(auto service, vector_service(command.branch, command.space));
  // One outcome covers the whole collection, so there are no slots to fill, and the answer is
  // built the same way as for a delete by filter.
  MORVEX_ASSIGN_OR_RETURN(auto outcome, from_engine(service.writes().delete_all(name)));
  return vector_bulk_delete_output(name, outcome);
}

}  // namespace morvex::executor::executor
