// The event batch append: entries whose own fields are invalid become failed
// items and take no sequence; the valid ones are appended by the engine in
// one commit with consecutive sequences, each chained to the one before, and
// share that commit's receipt. Anything but an entry's own validation (scope,
// metadata, hashing, the commit, the storage's bound on one commit) fails the
// whole command and appends nothing.
#include "engine/data/event/event_service.h"
#include "executor/event/event_convert.h"
#include "executor/event/event_handler.h"
#include "executor/handler/batch.h"
#include "executor/handler/engine_call.h"
#include "executor/handler/kv_json_convert.h"

namespace morvex::executor::executor {

namespace event = engine::data::event;
using types::event::EventBatchAppendItemResult;

BatchResult<EventBatchAppendItemResult> event_batch_result(std::vector<BatchItem<EventBatchAppendItemResult>> items) {
  return itemwise_batch_result(std::move(items));
}

BatchItem<EventBatchAppendItemResult> event_batch_append_item_result(
    uint64_t index, const event::EventBatchAppendItemOutcome& outcome,
    const std::optional<types::common::CommitReceipt>& receipt) {
  BatchItem<EventBatchAppendItemResult> item;
  item.index = index;
  item.result = EventBatchAppendItemResult{};
  if (outcome.error) {
    const auto& status = *outcome.error;
    item.status = BatchItemStatus::error;
    item.error = error::engine_error_status(
        engine::diagnostics::EngineError::build(status.code, status.message, status.details, status.hints));
    return item;
  }
  item.status = BatchItemStatus::ok;
  item.applied = outcome.sequence.has_value();
  item.result->sequence = outcome.sequence;
  item.result->event_type = outcome.event_type;
  if (item.applied) {
    item.effect = types::common::MutationEffect{true, types::common::MutationEffectKind::created, false, 1};
    item.commit = receipt;
  }
  return item;
}

ExecutorResult<Output> EventHandler::execute_event_batch_append(types::event::EventBatchAppend command) {
  std::vector<event::EventBatchAppendEntry> entries;
  entries.reserve(command.entries.size());
  for (auto& entry : command.entries) {
    entries.push_back(event::EventBatchAppendEntry{std::move(entry.event_type), std::move(entry.payload)});
  }
  MORVEX_ASSIGN_OR_RETURN(auto service, event_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto outcome, from_engine(service.batch_append(entries)));
  std::optional<types::common::CommitReceipt> receipt;
  if (outcome.commit) receipt = commit_receipt(*outcome.commit);
  std::vector<BatchItem<EventBatchAppendItemResult>> items;
  items.reserve(outcome.items.size());
  for (size_t i = 0; i < outcome.items.size(); ++i) {
    items.push_back(event_batch_append_item_result(i, outcome.items[i], receipt));
  }
  return Output(output::EventBatchAppendResults{event_batch_result(std::move(items))});
}

}  // namespace morvex::executor::executor
