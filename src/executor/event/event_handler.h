// EventHandler: the event-log family's commands (event.cc, event_batch.cc)
// over the scope the executor lends it for one command.
//
// API:
//   EventHandler(context).event_service(branch, space)    resolved like KvHandler::kv_service
//   EventHandler(context).execute_event_*(command)
#pragma once

#include <optional>
#include <string>

#include "engine/data/event/event_service.h"
#include "executor/handler/family_handler.h"
#include "executor/types/event/event_append_commands.h"
#include "executor/types/event/event_range_commands.h"
#include "executor/types/event/event_read_commands.h"

namespace morvex::executor::executor {

class EventHandler : public FamilyHandler {
 public:
  using FamilyHandler::FamilyHandler;

  ExecutorResult<engine::data::event::EventService> event_service(const std::optional<std::string>& branch,
                                                                  const std::optional<std::string>& space);

  // Takes its type's text from the command, which the dispatcher consumes.
  ExecutorResult<Output> execute_event_append(types::event::EventAppend&& command);
  ExecutorResult<Output> execute_event_get(const types::event::EventGet& command);
  ExecutorResult<Output> execute_event_exists(const types::event::EventExists& command);
  ExecutorResult<Output> execute_event_count(const types::event::EventCount& command);
  ExecutorResult<Output> execute_event_list(const types::event::EventList& command);
  ExecutorResult<Output> execute_event_range(const types::event::EventRange& command);
  ExecutorResult<Output> execute_event_range_by_time(const types::event::EventRangeByTime& command);
  ExecutorResult<Output> execute_event_list_types(const types::event::EventListTypes& command);
  ExecutorResult<Output> execute_event_verify_chain(const types::event::EventVerifyChain& command);
  ExecutorResult<Output> execute_event_batch_append(types::event::EventBatchAppend command);
};

}  // namespace morvex::executor::executor
