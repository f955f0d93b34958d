// The one dispatch table: a row per command kind, in declaration order,
// reached by one indexed jump. Families built in later issues have rows that
// answer a registered refusal, never a made-up result: the Arrow and hub
// families their feature-disabled codes, the inference family an inference
// code, every other family the interim "not built" code.
#include <array>
#include <variant>

#include "executor/executor/executor.h"

namespace morvex::executor::executor {

namespace {

using command::Command;
using command::CommandKind;
using Handler = ExecutorResult<Output> (*)(Executor&, Command&&);

// Turns a command into the one record its handler works on, and is the runtime guard that a table
// row and a command kind belong together. Record must be listed exactly once among the
// alternatives of the body's variant, or the get_if below does not compile. The result is returned
// by value, so it outlives both the command and the local variant.
template <class Record>
Record take(Command&& command) {
  // The body is moved out into a local of its own. Treat the command as spent from here on: a
  // handler takes the record once and reads nothing from the command afterwards.
  auto body = std::move(command).take_body();
  // get_if gives null on a mismatch where std::get would throw, so the check below can report it
  // with its own message.
  auto* record = std::get_if<Record>(&body);
  // The reader builds each kind with its own record; anything else is a bug.
  MORVEX_CHECK(record != nullptr, "command body does not match its kind");
  // The record lives inside the local body, so it has to be moved into the return value before
  // body goes away. Without the std::move this would copy the whole record, because *record is not
  // itself a local variable.
  return std::move(*record);
}

// Reads just the name and leaves the body untouched, so this handler fits a kind with any record.
// The executor parameter is unnamed because a refusal never reaches the database.
ExecutorResult<Output> not_built(Executor&, Command&& command) {
  return std::unexpected(error::render_status(
      "unsupported.executor.command_not_built",
      "command `" + std::string(command.name()) + "` is not available in this build yet"));
}

ExecutorResult<Output> hub_disabled(Executor&, Command&& command) {
  return std::unexpected(error::render_status(
      "unsupported.executor.hub_feature_disabled",
      "command `" + std::string(command.name()) + "` needs hub support, which is not enabled in this build"));
}

ExecutorResult<Output> arrow_disabled(Executor&, Command&& command) {
  return std::unexpected(error::render_status(
      "unsupported.executor.arrow_feature_disabled",
      "command `" + std::string(command.name()) + "` needs Arrow support, which is not enabled in this build"));
}

// Unlike the other three refusals, whose codes start with `unsupported.executor.`, this code
// starts with `inference.`, so a caller matching on the first prefix does not catch it.
ExecutorResult<Output> inference_unavailable(Executor&, Command&& command) {
  return std::unexpected(error::render_status(
      "inference.unsupported_operation",
      "command `" + std::string(command.name()) + "` needs the inference runtime, which is not available in this build"));
}

// The adapters from here on give each Executor method the common Handler signature. execute_kv_put
// takes its record by value, so the record is moved into the method, which then owns it.
ExecutorResult<Output> kv_put(Executor& executor, Command&& command) {
  return executor.execute_kv_put(take<types::kv_branch::KvPut>(std::move(command)));
}
// execute_kv_get takes a const reference, which binds to the temporary returned by take. That
// temporary lives until the call has returned, so the method must not keep a reference or pointer
// into the record in anything that lasts longer. The same holds for the other methods that take
// their record by const reference.
ExecutorResult<Output> kv_get(Executor& executor, Command&& command) {
  return executor.execute_kv_get(take<types::kv_branch::KvGet>(std::move(command)));
}
ExecutorResult<Output> kv_delete(Executor& executor, Command&& command) {
  return executor.execute_kv_delete(take<types::kv_branch::KvDelete>(std::move(command)));
}
ExecutorResult<Output> kv_exists(Executor& executor, Command&& command) {
  return executor.execute_kv_exists(take<types::kv_branch::KvExists>(std::move(command)));
}
ExecutorResult<Output> kv_history(Executor& executor, Command&& command) {
  return executor.execute_kv_history(take<types::kv_branch::KvHistory>(std::move(command)));
}
ExecutorResult<Output> kv_list(Executor& executor, Command&& command) {
  return executor.execute_kv_list(take<types::kv_branch::KvList>(std::move(command)));
}
ExecutorResult<Output> kv_scan(Executor& executor, Command&& command) {
  return executor.execute_kv_scan(take<types::kv_branch::KvScan>(std::move(command)));
}
ExecutorResult<Output> kv_count(Executor& executor, Command&& command) {
  return executor.execute_kv_count(take<types::kv_branch::KvCount>(std::move(command)));
}
ExecutorResult<Output> kv_sample(Executor& executor, Command&& command) {
  return executor.execute_kv_sample(take<types::kv_branch::KvSample>(std::move(command)));
}
// The whole batch travels as one record in one command, so it makes a single trip through the
// table however many items it holds.
ExecutorResult<Output> kv_batch_put(Executor& executor, Command&& command) {
  return executor.execute_kv_batch_put(take<types::kv_branch::KvBatchPut>(std::move(command)));
}
ExecutorResult<Output> kv_batch_get(Executor& executor, Command&& command) {
  return executor.execute_kv_batch_get(take<types::kv_branch::KvBatchGet>(std::move(command)));
}
ExecutorResult<Output> kv_batch_delete(Executor& executor, Command&& command) {
  return executor.execute_kv_batch_delete(take<types::kv_branch::KvBatchDelete>(std::move(command)));
}
ExecutorResult<Output> kv_batch_exists(Executor& executor, Command&& command) {
  return executor.execute_kv_batch_exists(take<types::kv_branch::KvBatchExists>(std::move(command)));
}

ExecutorResult<Output> space_list(Executor& executor, Command&& command) {
  return executor.execute_space_list(take<command::SpaceList>(std::move(command)));
}
ExecutorResult<Output> space_create(Executor& executor, Command&& command) {
  return executor.execute_space_create(take<command::SpaceCreate>(std::move(command)));
}
ExecutorResult<Output> space_exists(Executor& executor, Command&& command) {
  return executor.execute_space_exists(take<command::SpaceExists>(std::move(command)));
}
ExecutorResult<Output> space_delete(Executor& executor, Command&& command) {
  return executor.execute_space_delete(take<command::SpaceDelete>(std::move(command)));
}
// Listing branches needs no input, so the command is ignored and take is not called. A different
// kind wrongly pointed at this handler would therefore list branches instead of tripping the
// record check.
ExecutorResult<Output> branch_list(Executor& executor, Command&&) { return executor.execute_branch_list(); }
ExecutorResult<Output> branch_get(Executor& executor, Command&& command) {
  return executor.execute_branch_get(take<command::BranchGet>(std::move(command)));
}
ExecutorResult<Output> branch_create(Executor& executor, Command&& command) {
  return executor.execute_branch_create(take<command::BranchCreate>(std::move(command)));
}
ExecutorResult<Output> branch_fork_current(Executor& executor, Command&& command) {
  return executor.execute_branch_fork_current(take<command::BranchForkCurrent>(std::move(command)));
}
ExecutorResult<Output> branch_fork_at_version(Executor& executor, Command&& command) {
  return executor.execute_branch_fork_at_version(take<command::BranchForkAtVersion>(std::move(command)));
}
ExecutorResult<Output> branch_fork_at_timestamp(Executor& executor, Command&& command) {
  return executor.execute_branch_fork_at_timestamp(take<command::BranchForkAtTimestamp>(std::move(command)));
}
ExecutorResult<Output> branch_delete(Executor& executor, Command&& command) {
  return executor.execute_branch_delete(take<command::BranchDelete>(std::move(command)));
}
ExecutorResult<Output> branch_diff(Executor& executor, Command&& command) {
  return executor.execute_branch_diff(take<command::BranchDiff>(std::move(command)));
}
ExecutorResult<Output> branch_preview(Executor& executor, Command&& command) {
  return executor.execute_branch_preview(take<command::BranchPreview>(std::move(command)));
}
ExecutorResult<Output> branch_merge(Executor& executor, Command&& command) {
  return executor.execute_branch_merge(take<command::BranchMerge>(std::move(command)));
}
ExecutorResult<Output> event_append(Executor& executor, Command&& command) {
  return executor.execute_event_append(take<types::event::EventAppend>(std::move(command)));
}
ExecutorResult<Output> event_batch_append(Executor& executor, Command&& command) {
  return executor.execute_event_batch_append(take<types::event::EventBatchAppend>(std::move(command)));
}
ExecutorResult<Output> event_get(Executor& executor, Command&& command) {
  return executor.execute_event_get(take<types::event::EventGet>(std::move(command)));
}
ExecutorResult<Output> event_exists(Executor& executor, Command&& command) {
  return executor.execute_event_exists(take<types::event::EventExists>(std::move(command)));
}
ExecutorResult<Output> event_count(Executor& executor, Command&& command) {
  return executor.execute_event_count(take<types::event::EventCount>(std::move(command)));
}
ExecutorResult<Output> event_list(Executor& executor, Command&& command) {
  return executor.execute_event_list(take<types::event::EventList>(std::move(command)));
}
ExecutorResult<Output> event_range(Executor& executor, Command&& command) {
  return executor.execute_event_range(take<types::event::EventRange>(std::move(command)));
}
ExecutorResult<Output> event_range_by_time(Executor& executor, Command&& command) {
  return executor.execute_event_range_by_time(take<types::event::EventRangeByTime>(std::move(command)));
}
ExecutorResult<Output> event_list_types(Executor& executor, Command&& command) {
  return executor.execute_event_list_types(take<types::event::EventListTypes>(std::move(command)));
}
ExecutorResult<Output> event_verify_chain(Executor& executor, Command&& command) {
  return executor.execute_event_verify_chain(take<types::event::EventVerifyChain>(std::move(command)));
}
// One template stands in for a handwritten adapter per JSON command. Handle must be a member that
// takes Record by value: a method taking `const Record&` has another pointer type and does not
// match. Pairing a record with the wrong method therefore fails at compile time, while pairing it
// with the wrong command kind is found only by the check in take.
template <class Record, ExecutorResult<Output> (Executor::*Handle)(Record)>
ExecutorResult<Output> json_handler(Executor& executor, Command&& command) {
  // The parentheses are required, since a call binds more tightly than `.*`.
  return (executor.*Handle)(take<Record>(std::move(command)));
}

// The enum value is the row number, so the values have to lie in 0 to kCommandKindCount - 1.
constexpr size_t index(CommandKind kind) { return static_cast<size_t>(kind); }

// Fills the table from general to specific, and the last assignment to a row wins. A real handler
// for a kind inside one of the refusal ranges must therefore be assigned after that range's loop.
constexpr std::array<Handler, command::kCommandKindCount> build_table() {
  std::array<Handler, command::kCommandKindCount> table{};
  // Empty braces leave each row a null pointer, so this pass makes each one callable. A newly
  // declared kind that gets no row of its own answers not_built instead of jumping through null.
  for (auto& row : table) row = &not_built;
  // Both ends are included and the range follows declaration order: if hub_clone were 10 and
  // hub_list_yanked 14, rows 10 to 14 would be set, five in all. A kind declared between the two
  // becomes a hub refusal too, and moving either end kind changes the range.
  for (size_t i = index(CommandKind::hub_clone); i <= index(CommandKind::hub_list_yanked); ++i) table[i] = &hub_disabled;
  // These two rows are set by name, so the Arrow kinds need not be neighbours in the enum.
  table[index(CommandKind::arrow_import)] = &arrow_disabled;
  table[index(CommandKind::arrow_export)] = &arrow_disabled;
  // Also an inclusive range that depends on the order of the enum: inference_models_list has to
  // stay the first of its family and inference_status the last.
  for (size_t i = index(CommandKind::inference_models_list); i <= index(CommandKind::inference_status); ++i) {
    table[i] = &inference_unavailable;
  }
  // All handlers share one type, so the compiler accepts a row with the wrong one. With &kv_put in
  // the kv_get row, the code builds, and the first kv_get command fails the check in take because
  // its body holds no KvPut.
  table[index(CommandKind::kv_put)] = &kv_put;
  table[index(CommandKind::kv_get)] = &kv_get;
  table[index(CommandKind::kv_delete)] = &kv_delete;
  table[index(CommandKind::kv_exists)] = &kv_exists;
  table[index(CommandKind::kv_history)] = &kv_history;
  namespace js = types::json;
  // Kind, record and method are named separately here, and all three have to agree.
  table[index(CommandKind::json_set)] = &json_handler<js::JsonSet, &Executor::execute_json_set>;
  table[index(CommandKind::json_get)] = &json_handler<js::JsonGet, &Executor::execute_json_get>;
  table[index(CommandKind::json_delete)] = &json_handler<js::JsonDelete, &Executor::execute_json_delete>;
  table[index(CommandKind::json_history)] = &json_handler<js::JsonHistory, &Executor::execute_json_history>;
  table[index(CommandKind::json_exists)] = &json_handler<js::JsonExists, &Executor::execute_json_exists>;
  table[index(CommandKind::json_list)] = &json_handler<js::JsonList, &Executor::execute_json_list>;
  table[index(CommandKind::json_scan)] = &json_handler<js::JsonScan, &Executor::execute_json_scan>;
  table[index(CommandKind::json_count)] = &json_handler<js::JsonCount, &Executor::execute_json_count>;
  table[index(CommandKind::json_sample)] = &json_handler<js::JsonSample, &Executor::execute_json_sample>;
  table[index(CommandKind::json_create_index)] =
      &json_handler<js::JsonCreateIndex, &Executor::execute_json_create_index>;
  table[index(CommandKind::json_drop_index)] = &json_handler<js::JsonDropIndex, &Executor::execute_json_drop_index>;
  table[index(CommandKind::json_list_indexes)] =
      &json_handler<js::JsonListIndexes, &Executor::execute_json_list_indexes>;
  table[index(CommandKind::json_batch_get)] = &json_handler<js::JsonBatchGet, &Executor::execute_json_batch_get>;
  table[index(CommandKind::json_batch_exists)] =
      &json_handler<js::JsonBatchExists, &Executor::execute_json_batch_exists>;
  table[index(CommandKind::json_batch_set)] = &json_handler<js::JsonBatchSet, &Executor::execute_json_batch_set>;
  table[index(CommandKind::json_batch_delete)] =
      &json_handler<js::JsonBatchDelete, &Executor::execute_json_batch_delete>;
  // The order of these single assignments does not matter, as each names a different row.
  table[index(CommandKind::kv_list)] = &kv_list;
  table[index(CommandKind::kv_scan)] = &kv_scan;
  table[index(CommandKind::kv_count)] = &kv_count;
  table[index(CommandKind::kv_sample)] = &kv_sample;
  table[index(CommandKind::kv_batch_put)] = &kv_batch_put;
  table[index(CommandKind::kv_batch_get)] = &kv_batch_get;
  table[index(CommandKind::kv_batch_delete)] = &kv_batch_delete;
  table[index(CommandKind::kv_batch_exists)] = &kv_batch_exists;
  table[index(CommandKind::space_list)] = &space_list;
  table[index(CommandKind::space_create)] = &space_create;
  table[index(CommandKind::space_exists)] = &space_exists;
  table[index(CommandKind::space_delete)] = &space_delete;
  table[index(CommandKind::branch_list)] = &branch_list;
  table[index(CommandKind::branch_get)] = &branch_get;
  table[index(CommandKind::branch_create)] = &branch_create;
  table[index(CommandKind::branch_fork_current)] = &branch_fork_current;
  table[index(CommandKind::branch_fork_at_version)] = &branch_fork_at_version;
  table[index(CommandKind::branch_fork_at_timestamp)] = &branch_fork_at_timestamp;
  table[index(CommandKind::branch_delete)] = &branch_delete;
  table[index(CommandKind::branch_diff)] = &branch_diff;
  table[index(CommandKind::branch_preview)] = &branch_preview;
  table[index(CommandKind::branch_merge)] = &branch_merge;
  table[index(CommandKind::event_append)] = &event_append;
  table[index(CommandKind::event_get)] = &event_get;
  table[index(CommandKind::event_exists)] = &event_exists;
  table[index(CommandKind::event_count)] = &event_count;
  table[index(CommandKind::event_list)] = &event_list;
  table[index(CommandKind::event_range)] = &event_range;
  table[index(CommandKind::event_range_by_time)] = &event_range_by_time;
  table[index(CommandKind::event_list_types)] = &event_list_types;
  table[index(CommandKind::event_verify_chain)] = &event_verify_chain;
  table[index(CommandKind::event_batch_append)] = &event_batch_append;
  return table;
}

// Built during compilation, so a row number past the end of the array stops the build. The table
// is constant afterwards, and executors on different threads can read it without a lock.
constexpr auto kDispatchTable = build_table();

}  // namespace

ExecutorResult<Output> Executor::dispatch_command(Command command) {
  // std::move is only a cast here and the handler receives a reference, so kind() reads an intact
  // command. The command is this function's own parameter and stays alive until the handler
  // returns.
  return kDispatchTable[index(command.kind())](*this, std::move(command));
}

ExecutorResult<Output> Executor::execute(Command command) {
  // Has to be read before the command is moved into dispatch_command, after which its contents can
  // no longer be relied on.
  const bool write = command.is_write();
  // The result is held so that counting comes after the handler has returned: a thread that sees
  // the new count knows the attempt is over. The counter grows by one per command, so a write
  // batch of 50 items adds 1, not 50.
  auto result = dispatch_command(std::move(command));
  // Counted whatever the outcome: a refused write still tells IPC
  // subscribers that a write was attempted.
  if (write) write_counter_->fetch_add(1, std::memory_order_seq_cst);
  return result;
}

}  // namespace morvex::executor::executor
