// JSON-document batch handlers. Whole-command problems (as-of, scope,
// duplicate targets, any engine failure) fail the command with no items;
// an entry whose own fields are invalid becomes an "error" item at its place
// and the others go on. The writes keep one working copy per document, so
// later entries see earlier ones, and commit every change (documents and
// index entries) in one commit at the end, or nothing.
#include <map>
#include <nlohmann/json.hpp>

#include "engine/data/json/json_path.h"
#include "engine/data/read_selector.h"
#include "executor/error/error_codes.h"
#include "executor/handler/batch.h"
#include "executor/handler/engine_call.h"
#include "executor/handler/kv_json_convert.h"
#include "executor/json/json_handler.h"
#include "executor/json/json_input.h"

namespace morvex::executor::executor {

namespace {

namespace ej = engine::data::json;
namespace persistence = engine::persistence;
using types::common::MutationEffect;
using types::common::MutationEffectKind;
using types::json::JsonBatchGetItemResult;
using types::json::JsonBatchItemResult;

// Shared by the set and delete handlers, so a repeated target gives the same code and message from
// either write.
constexpr std::string_view kDuplicateCode = executor_codes::kInvalidArgumentJsonBatchDuplicateKey;
constexpr std::string_view kDuplicateMessage = "JSON batch contains duplicate document targets";

// The caller picks `empty_result`: the get, set and delete handlers pass a default-built record,
// while exists passes nullopt so that a refused key shows no presence flag at all. The item never
// carries an effect or a receipt, because its entry never reaches the engine's read or commit.
template <class T>
BatchItem<T> failed_item(uint64_t index, const ExecutorError& error, std::optional<T> empty_result) {
  return BatchItem<T>{index, BatchItemStatus::error, false, std::nullopt, std::nullopt, std::move(empty_result),
                      error.status()};
}

// A valid write entry: its place, its raw texts (duplicates are judged on
// them) and its validated form.
template <class Validated>
struct ValidWrite {
  // Position in the command's entry list, which is not the position in the valid list once an
  // earlier entry has failed.
  uint64_t index = 0;
  std::string raw_key;
  std::string raw_path;
  Validated entry;
};

// A target is the key and path text together. Two writes to document "u1" with different path
// texts pass and are later applied in order to one working copy; the same pair given twice fails
// the whole command.
template <class Validated>
ExecutorResult<void> reject_duplicate_targets(const std::vector<ValidWrite<Validated>>& valid) {
  return reject_duplicates(std::span<const ValidWrite<Validated>>(valid),
                           [](const ValidWrite<Validated>& write) {
                             // The views point into the strings held by `valid`, so that vector
                             // must stay unmodified while the check runs.
                             return std::pair<std::string_view, std::string_view>(write.raw_key, write.raw_path);
                           },
                           kDuplicateCode, kDuplicateMessage);
}

// The same selector rule as the point reads: `as_of` is a commit timestamp,
// `as_of_time` a wall-clock instant resolved to a commit version.
ExecutorResult<engine::data::ReadSelector> batch_read_selector(JsonHandler& handler,
                                                               const std::optional<std::string>& branch,
                                                               std::optional<uint64_t> as_of,
                                                               std::optional<uint64_t> as_of_time) {
  // Resolving first also lets a bad as-of fail the command before any document is read. An empty
  // version means that the read is at the latest state.
  MORVEX_ASSIGN_OR_RETURN(auto version, handler.resolve_as_of(branch, as_of, as_of_time));
  if (!version) return engine::data::read_latest();
  // With `as_of` set, the selector is built from the timestamp itself and the resolved version is
  // used just for the test above; only an `as_of_time` read reaches the version selector below.
  if (as_of) return engine::data::read_at_timestamp(core::Timestamp(*as_of));
  return engine::data::read_at_version(core::CommitVersion(*version));
}

// The state of one document while a set batch runs. `document` moves on with each entry, whereas
// `previous` is filled by the first entry and then left alone, because the index changes are
// worked out from the value before the batch to the final one.
struct SetWorkingCopy {
  ej::JsonDocument document;
  std::optional<ej::JsonValue> previous;  // before the batch; none for a new document
};

struct SetSpec {
  ej::JsonDocumentId id;
  ej::JsonPath path;
  ej::JsonValue value;
};

struct DeleteSpec {
  ej::JsonDocumentId id;
  ej::JsonPath path;
};

}  // namespace

// Valid entries are gathered into one engine read under one selector, then the answers are spread
// back over the input positions. There is no duplicate check here: a document may be asked for
// several times.
ExecutorResult<Output> JsonHandler::execute_json_batch_get(types::json::JsonBatchGet command) {
  // The selector comes before the scope, so when both are bad the as-of error is the one reported.
  MORVEX_ASSIGN_OR_RETURN(auto selector,
                          batch_read_selector(*this, command.branch, command.as_of, command.as_of_time));
  MORVEX_ASSIGN_OR_RETURN(auto service, json_service(command.branch, command.space));
  BatchSlots<JsonBatchGetItemResult> slots(command.entries.size());
  std::vector<ej::JsonGetEntry> valid;
  // places[j] is the input position of valid[j]. With entries 0 and 2 valid and 1 refused, it
  // holds {0, 2}, and answers[1] lands in slot 2.
  std::vector<uint64_t> places;
  for (uint64_t i = 0; i < command.entries.size(); ++i) {
    auto& raw = command.entries[i];
    auto entry = json_get_entry(std::move(raw.key), raw.path);
    if (!entry) {
      slots[i] = failed_item<JsonBatchGetItemResult>(i, entry.error(), JsonBatchGetItemResult{});
      continue;
    }
    valid.push_back(std::move(*entry));
    places.push_back(i);
  }
  // With no valid entry the engine is not asked, and the command still succeeds with its error
  // items.
  if (!valid.empty()) {
    MORVEX_ASSIGN_OR_RETURN(auto answers, from_engine(service.reads().batch_get_with_selector(valid, selector)));
    for (size_t j = 0; j < answers.size(); ++j) {
      JsonBatchGetItemResult result;
      // An absent document is a miss with a default result, not an error; the item's `error` stays
      // empty.
      auto status = BatchItemStatus::miss;
      if (answers[j]) {
        status = BatchItemStatus::ok;
        result = {true, json_content(answers[j]->value), answers[j]->version.get(), answers[j]->timestamp.get(),
                  answers[j]->document_version};
      }
      slots[places[j]] =
          BatchItem<JsonBatchGetItemResult>{places[j], status, false, std::nullopt, std::nullopt, result, std::nullopt};
    }
  }
  return Output(output::JsonBatchGetResults{json_batch_get_batch_result(unwrap_slots(std::move(slots), "batch get"))});
}

// Works as the batch get does, but takes no as-of and checks document ids alone, without a path.
ExecutorResult<Output> JsonHandler::execute_json_batch_exists(types::json::JsonBatchExists command) {
  MORVEX_ASSIGN_OR_RETURN(auto service, json_service(command.branch, command.space));
  BatchSlots<BatchExistsPresence> slots(command.keys.size());
  std::vector<ej::JsonDocumentId> valid;
  std::vector<uint64_t> places;
  for (uint64_t i = 0; i < command.keys.size(); ++i) {
    auto id = json_document_id(std::move(command.keys[i]));
    if (!id) {
      slots[i] = failed_item<BatchExistsPresence>(i, id.error(), std::nullopt);
      continue;
    }
    valid.push_back(std::move(*id));
    places.push_back(i);
  }
  if (!valid.empty()) {
    MORVEX_ASSIGN_OR_RETURN(auto flags, from_engine(service.reads().batch_exists(valid)));
    for (size_t j = 0; j < flags.size(); ++j) {
      // An absent document is still an `ok` item, with its flag false; there is no miss status in
      // this command.
      slots[places[j]] = BatchItem<BatchExistsPresence>{places[j],    BatchItemStatus::ok,
                                                        false,        std::nullopt,
                                                        std::nullopt, BatchExistsPresence{flags[j]},
                                                        std::nullopt};
    }
  }
  return Output(output::JsonBatchExistsResults{finish_presence_exists_results(std::move(slots))});
}

// Runs in four steps: validate every entry, apply the valid ones in input order to working copies,
// commit the final documents with their index changes, then fill the items. Any failure after
// validation returns before the items are built, so none is reported as applied.
ExecutorResult<Output> JsonHandler::execute_json_batch_set(types::json::JsonBatchSet command) {
  MORVEX_ASSIGN_OR_RETURN(auto service, json_service(command.branch, command.space));
  BatchSlots<JsonBatchItemResult> slots(command.entries.size());
  std::vector<ValidWrite<SetSpec>> valid;
  for (uint64_t i = 0; i < command.entries.size(); ++i) {
    auto& raw = command.entries[i];
    // The lambda gives the macros a function of their own to return from: a bad field ends up in
    // `checked` and becomes one error item instead of failing the command. Key, path and value are
    // tried in that order, and the first failure is the one reported.
    auto checked = [&]() -> ExecutorResult<SetSpec> {
      // The key is copied here because its raw text is still needed for the duplicate check; the
      // value is not, so it is moved.
      MORVEX_ASSIGN_OR_RETURN(auto id, json_document_id(raw.key));
      MORVEX_ASSIGN_OR_RETURN(auto path, from_engine(ej::JsonPath::parse(raw.path)));
      MORVEX_ASSIGN_OR_RETURN(auto value, from_engine(ej::JsonValue::create(std::move(raw.value))));
      return SetSpec{std::move(id), std::move(path), std::move(value)};
    }();
    if (!checked) {
      slots[i] = failed_item<JsonBatchItemResult>(i, checked.error(), JsonBatchItemResult{});
      continue;
    }
    valid.push_back({i, std::move(raw.key), std::move(raw.path), std::move(*checked)});
  }
  if (!valid.empty()) {
    // Runs before the branch is read and sees valid entries only, so an entry that was already
    // refused cannot make another one a duplicate.
    MORVEX_TRY(reject_duplicate_targets(valid));
    MORVEX_ASSIGN_OR_RETURN(auto record, from_engine(service.branch_record()));
    // The record and index definitions are loaded once and used for every document and for the
    // commit.
    MORVEX_ASSIGN_OR_RETURN(auto definitions, from_engine(service.indexes().load_indexes(record)));
    std::map<ej::JsonDocumentId, SetWorkingCopy> working;
    // outcomes[j] belongs to valid[j]; both branches of the loop must push exactly one.
    std::vector<ej::JsonBatchSetItemOutcome> outcomes;
    outcomes.reserve(valid.size());
    for (auto& write : valid) {
      auto& spec = write.entry;
      auto found = working.find(spec.id);
      if (found != working.end()) {
        ej::JsonDocument& document = found->second.document;
        // This empties the working copy until the new value is assigned below. An error in between
        // leaves the handler, so the emptied copy is never encoded or committed.
        nlohmann::json tree = std::move(document.value).take();
        MORVEX_TRY(from_engine(ej::set_value_at_path(tree, spec.path, std::move(spec.value).take())));
        MORVEX_ASSIGN_OR_RETURN(document.value, from_engine(ej::JsonValue::create(std::move(tree))));
        // Must come before the outcome is recorded, which reads `document_version` from the
        // touched document.
        document.touch();
        // Never `created`, even if the batch itself made the document: two sets on a new "u1"
        // report created, then updated.
        outcomes.push_back({document.document_version, false});
        continue;
      }
      // The checked value goes to the engine as it is: a whole-document set
      // stores its compact text without building a tree of it.
      MORVEX_ASSIGN_OR_RETURN(
          auto applied, from_engine(service.writes().apply_set(record, spec.id, spec.path, std::move(spec.value))));
      // Read before the next line moves `applied` away. No previous value means that this entry
      // created the document.
      outcomes.push_back({applied.document.document_version, !applied.previous.has_value()});
      working.emplace(spec.id, SetWorkingCopy{std::move(applied.document), std::move(applied.previous)});
    }
    std::vector<persistence::RowMutation> mutations;
    for (const auto& [id, copy] : working) {
      MORVEX_ASSIGN_OR_RETURN(auto encoded, from_engine(ej::encode_stored_document(copy.document)));
      mutations.push_back(persistence::RowPut{service.store().row_address(record, id), std::move(encoded)});
      // One comparison per document, from its value before the batch to its final one. If a field
      // goes from 1 to 2 and then to 3, the index sees 1 to 3 and never 2. A null previous value
      // stands for a new document.
      for (auto& mutation : service.indexes().index_mutations_for_change(
               record, id, copy.previous ? &*copy.previous : nullptr, &copy.document.value, definitions))
        mutations.push_back(std::move(mutation));
    }
    MORVEX_ASSIGN_OR_RETURN(auto receipt, from_engine(service.store().commit_batch(record, std::move(mutations))));
    const auto commit = commit_receipt(receipt);
    for (size_t j = 0; j < valid.size(); ++j) {
      const auto& outcome = outcomes[j];
      MutationEffect effect{true, outcome.created ? MutationEffectKind::created : MutationEffectKind::updated,
                            !outcome.created, 1};
      // All items share the one receipt, but each carries the document version reached after its
      // own entry, even where a later entry moved the same document on before the commit.
      slots[valid[j].index] = BatchItem<JsonBatchItemResult>{valid[j].index, BatchItemStatus::ok, true, effect, commit,
                                                             JsonBatchItemResult{outcome.document_version},
                                                             std::nullopt};
    }
  }
  return Output(output::JsonBatchResults{itemwise_batch_result(unwrap_slots(std::move(slots), "batch set"))});
}

// Follows the set handler's steps, but a target that is not there is a normal outcome, and a batch
// that changes nothing makes no commit.
ExecutorResult<Output> JsonHandler::execute_json_batch_delete(types::json::JsonBatchDelete command) {
  MORVEX_ASSIGN_OR_RETURN(auto service, json_service(command.branch, command.space));
  BatchSlots<JsonBatchItemResult> slots(command.entries.size());
  std::vector<ValidWrite<DeleteSpec>> valid;
  for (uint64_t i = 0; i < command.entries.size(); ++i) {
    auto& raw = command.entries[i];
    // Uses the same key and path check as the batch get. The raw texts are only lent here, since
    // they move into the valid entry afterwards.
    auto entry = json_get_entry(raw.key, raw.path);
    if (!entry) {
      slots[i] = failed_item<JsonBatchItemResult>(i, entry.error(), JsonBatchItemResult{});
      continue;
    }
    valid.push_back({i, std::move(raw.key), std::move(raw.path), DeleteSpec{std::move(entry->id), std::move(entry->path)}});
  }
  if (!valid.empty()) {
    MORVEX_TRY(reject_duplicate_targets(valid));
    MORVEX_ASSIGN_OR_RETURN(auto record, from_engine(service.branch_record()));
    MORVEX_ASSIGN_OR_RETURN(auto definitions, from_engine(service.indexes().load_indexes(record)));
    std::map<ej::JsonDocumentId, ej::BatchDeleteState> working;
    std::vector<bool> deleted;
    deleted.reserve(valid.size());
    for (const auto& write : valid) {
      const auto& spec = write.entry;
      auto found = working.find(spec.id);
      if (found == working.end()) {
        // The row is read only for the first entry on a document. Later entries must use the
        // working state, as the store does not yet hold the earlier removals.
        MORVEX_ASSIGN_OR_RETURN(auto row, from_engine(service.store().read_latest_row(record, spec.id)));
        ej::BatchDeleteState state;
        // A missing row, a tombstone and a row without a value all leave the default state,
        // meaning no document. That state is kept in the map too, so a second entry does not read
        // the row again.
        if (row && !row->tombstone && row->value) {
          MORVEX_ASSIGN_OR_RETURN(auto document, from_engine(service.store().document_from_row(spec.id, *row)));
          state = ej::BatchDeleteState::existing(std::move(document));
        }
        found = working.emplace(spec.id, std::move(state)).first;
      }
      MORVEX_ASSIGN_OR_RETURN(bool removed, from_engine(found->second.remove(spec.path)));
      // deleted[j] belongs to valid[j] and decides between a deleted and a not_found item.
      deleted.push_back(removed);
    }
    std::vector<persistence::RowMutation> mutations;
    for (const auto& [id, state] : working) {
      // Documents that no entry changed add no row or index mutation.
      if (!state.changed) continue;
      // A document that survives its removals is written back whole; one that is gone has its row
      // deleted, and a null final value is passed on for the index changes.
      if (state.document) {
        MORVEX_ASSIGN_OR_RETURN(auto encoded, from_engine(ej::encode_stored_document(*state.document)));
        mutations.push_back(persistence::RowPut{service.store().row_address(record, id), std::move(encoded)});
      } else {
        mutations.push_back(persistence::RowDelete{service.store().row_address(record, id)});
      }
      const ej::JsonValue* final_value = state.document ? &state.document->value : nullptr;
      const ej::JsonValue* loaded = state.loaded_value ? &*state.loaded_value : nullptr;
      for (auto& mutation : service.indexes().index_mutations_for_change(record, id, loaded, final_value, definitions))
        mutations.push_back(std::move(mutation));
    }
    std::optional<types::common::CommitReceipt> commit;
    // If every target was missing there is nothing to commit, and `commit` stays empty.
    if (!mutations.empty()) {
      MORVEX_ASSIGN_OR_RETURN(auto receipt, from_engine(service.store().commit_batch(record, std::move(mutations))));
      commit = commit_receipt(receipt);
    }
    for (size_t j = 0; j < valid.size(); ++j) {
      const uint64_t index = valid[j].index;
      // A not_found item is still `ok`, with applied false, a count of 0 and no receipt, even when
      // other entries of the batch were committed.
      slots[index] =
          deleted[j]
              ? BatchItem<JsonBatchItemResult>{index, BatchItemStatus::ok, true,
                                               MutationEffect{true, MutationEffectKind::deleted, true, 1}, commit,
                                               JsonBatchItemResult{}, std::nullopt}
              : BatchItem<JsonBatchItemResult>{index, BatchItemStatus::ok, false,
                                               MutationEffect{false, MutationEffectKind::not_found, false, 0},
                                               std::nullopt, JsonBatchItemResult{}, std::nullopt};
    }
  }
  return Output(output::JsonBatchResults{itemwise_batch_result(unwrap_slots(std::move(slots), "batch delete"))});
}

}  // namespace morvex::executor::executor
