// Event log handlers. Each runs the same stages, stopping at the first
// failure: validate the event type (and payload) with the engine's types,
// resolve the read version where the command has as-of fields, resolve the
// scope, make one EventService call, convert its result into one Output.
//
// A resolved read version is handed to the engine's `*_at` reads, which bound
// by commit timestamp: the storage stamps each commit with a logical
// timestamp equal to its version, so both name the same state.
#include <nlohmann/json.hpp>

#include "engine/api/database.h"
#include "engine/branch/branch_name.h"
#include "engine/data/event/event_service.h"
#include "engine/data/event/event_types.h"
#include "engine/data/kv/product_space.h"
#include "executor/event/event_convert.h"
#include "executor/event/event_handler.h"
#include "executor/handler/engine_call.h"

namespace morvex::executor::executor {

namespace {

namespace event = engine::data::event;

ExecutorResult<std::optional<event::EventType>> optional_event_type(const std::optional<std::string>& text) {
  if (!text) return std::optional<event::EventType>();
  MORVEX_ASSIGN_OR_RETURN(auto type, from_engine(event::EventType::create(*text)));
  return std::optional<event::EventType>(std::move(type));
}

std::optional<core::Timestamp> read_point(const std::optional<uint64_t>& version) {
  if (!version) return std::nullopt;
  return core::Timestamp(*version);
}

output::PageInfo<uint64_t> page_info(const event::EventRangePage& page) {
  return output::PageInfo<uint64_t>::make(page.has_more, page.next_cursor);
}

}  // namespace

ExecutorResult<event::EventService> EventHandler::event_service(const std::optional<std::string>& branch,
                                                            const std::optional<std::string>& space) {
  MORVEX_ASSIGN_OR_RETURN(auto branch_name, scope_branch(branch));
  MORVEX_ASSIGN_OR_RETURN(auto product_space, scope_space(space));
  return from_engine(database_->events(branch_name, product_space));
}

ExecutorResult<Output> EventHandler::execute_event_append(types::event::EventAppend&& command) {
  // Each engine value is used where the engine's result holds it: the failure
  // is converted as `from_engine` converts it, but the value is not moved into
  // an executor result and out again.
  auto type = event::EventType::create(std::move(command.event_type));
  if (!type) return std::unexpected(error::ExecutorError::from(type.error()));
  // A payload the quick reader kept as its compact text goes down as that
  // text: its tree is built only if something asks for it. Only that reader
  // makes a payload held by its text, and it writes the text as the JSON
  // writer would, well within the depth limit, so the text need not be
  // scanned again to be taken as it is.
  auto payload = command.payload.held_by_text()
                     ? event::EventPayload::create_from_written_text(command.payload.read_text())
                     : event::EventPayload::create(std::shared_ptr<const nlohmann::json>(std::move(command.payload)));
  if (!payload) return std::unexpected(error::ExecutorError::from(payload.error()));
  // The scope is resolved as event_service resolves it, in the same order,
  // but a default name is borrowed rather than copied, and the append goes
  // to the database in one call instead of through a service handed out.
  ScopeNames scope;
  MORVEX_TRY(borrow_scope(command.branch, command.space, scope));
  const auto outcome = database_->append_event(scope.branch(), scope.space(), std::move(*type), std::move(*payload));
  if (!outcome) return std::unexpected(error::ExecutorError::from(outcome.error()));
  // The answer is built where the result holds it, not moved into it.
  return ExecutorResult<Output>(std::in_place, event_append_result(*outcome));
}

ExecutorResult<Output> EventHandler::execute_event_get(const types::event::EventGet& command) {
  MORVEX_ASSIGN_OR_RETURN(auto version, resolve_as_of(command.branch, command.as_of, command.as_of_time));
  MORVEX_ASSIGN_OR_RETURN(auto service, event_service(command.branch, command.space));
  auto found = version ? service.get_at(command.sequence, core::Timestamp(*version)) : service.get(command.sequence);
  MORVEX_ASSIGN_OR_RETURN(auto record, from_engine(std::move(found)));
  using Maybe = types::common::Maybe<types::event::EventVersionedData>;
  return Output(output::EventRecord{record ? Maybe::hit(event_versioned_data(*record)) : Maybe::miss()});
}

ExecutorResult<Output> EventHandler::execute_event_exists(const types::event::EventExists& command) {
  MORVEX_ASSIGN_OR_RETURN(auto service, event_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto exists, from_engine(service.exists(command.sequence)));
  return Output(output::BoolValue{exists});
}

ExecutorResult<Output> EventHandler::execute_event_count(const types::event::EventCount& command) {
  MORVEX_ASSIGN_OR_RETURN(auto version, resolve_as_of(command.branch, command.as_of, command.as_of_time));
  MORVEX_ASSIGN_OR_RETURN(auto service, event_service(command.branch, command.space));
  auto counted = version ? service.len_at(core::Timestamp(*version)) : service.len();
  MORVEX_ASSIGN_OR_RETURN(auto count, from_engine(std::move(counted)));
  return Output(output::EventCount{count});
}

ExecutorResult<Output> EventHandler::execute_event_list(const types::event::EventList& command) {
  MORVEX_ASSIGN_OR_RETURN(auto type, optional_event_type(command.event_type));
  MORVEX_ASSIGN_OR_RETURN(auto version, resolve_as_of(command.branch, command.as_of, command.as_of_time));
  MORVEX_ASSIGN_OR_RETURN(auto service, event_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto page, from_engine(service.list_page(type, command.after_sequence, command.limit,
                                                                   read_point(version))));
  return Output(output::EventRecords{event_records(page.events), page_info(page)});
}

ExecutorResult<Output> EventHandler::execute_event_range(const types::event::EventRange& command) {
  MORVEX_ASSIGN_OR_RETURN(auto type, optional_event_type(command.event_type));
  MORVEX_ASSIGN_OR_RETURN(auto service, event_service(command.branch, command.space));
  const bool reverse = command.direction == types::event::EventRangeDirection::reverse;
  MORVEX_ASSIGN_OR_RETURN(auto page,
                          from_engine(service.range(command.start, command.end, command.limit, reverse, type)));
  return Output(output::EventRangeResult{event_records(page.events), page_info(page)});
}

ExecutorResult<Output> EventHandler::execute_event_range_by_time(const types::event::EventRangeByTime& command) {
  MORVEX_ASSIGN_OR_RETURN(auto type, optional_event_type(command.event_type));
  MORVEX_ASSIGN_OR_RETURN(auto service, event_service(command.branch, command.space));
  const bool reverse = command.direction == types::event::EventRangeDirection::reverse;
  MORVEX_ASSIGN_OR_RETURN(auto page,
                          from_engine(service.range_by_time(command.start, command.end, command.limit, reverse, type)));
  return Output(output::EventRangeResult{event_records(page.events), page_info(page)});
}

ExecutorResult<Output> EventHandler::execute_event_list_types(const types::event::EventListTypes& command) {
  MORVEX_ASSIGN_OR_RETURN(auto version, resolve_as_of(command.branch, command.as_of, command.as_of_time));
  MORVEX_ASSIGN_OR_RETURN(auto service, event_service(command.branch, command.space));
  auto listed = version ? service.list_types_at(core::Timestamp(*version)) : service.list_types();
  MORVEX_ASSIGN_OR_RETURN(auto types, from_engine(std::move(listed)));
  std::vector<std::string> names;
  names.reserve(types.size());
  for (const auto& type : types) names.push_back(type.as_str());
  return Output(output::EventTypeList{std::move(names), output::PageInfo<std::string>::last()});
}

ExecutorResult<Output> EventHandler::execute_event_verify_chain(const types::event::EventVerifyChain& command) {
  MORVEX_ASSIGN_OR_RETURN(auto service, event_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto outcome, from_engine(service.verify_chain()));
  return Output(output::EventChainVerificationResult{event_chain_verification(outcome)});
}

}  // namespace morvex::executor::executor
