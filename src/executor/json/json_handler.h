// JsonHandler: the JSON-document family's commands (point, listing and
// index handlers in json.cc, batch handlers in json_batch.cc) over the scope
// the executor lends it for one command.
//
// API:
//   JsonHandler(context).json_service(branch, space)    resolved like KvHandler::kv_service
//   JsonHandler(context).execute_json_*(command)
#pragma once

#include <optional>
#include <string>

#include "engine/data/json/json_service.h"
#include "executor/handler/family_handler.h"
#include "executor/types/json/json_commands.h"

namespace morvex::executor::executor {

class JsonHandler : public FamilyHandler {
 public:
  using FamilyHandler::FamilyHandler;

  ExecutorResult<engine::data::json::JsonService> json_service(const std::optional<std::string>& branch,
                                                               const std::optional<std::string>& space);

  // Point, listing and index handlers (json.cc).
  ExecutorResult<Output> execute_json_get(types::json::JsonGet command);
  ExecutorResult<Output> execute_json_set(types::json::JsonSet command);
  ExecutorResult<Output> execute_json_delete(types::json::JsonDelete command);
  ExecutorResult<Output> execute_json_exists(types::json::JsonExists command);
  ExecutorResult<Output> execute_json_history(types::json::JsonHistory command);
  ExecutorResult<Output> execute_json_list(types::json::JsonList command);
  ExecutorResult<Output> execute_json_scan(types::json::JsonScan command);
  ExecutorResult<Output> execute_json_count(types::json::JsonCount command);
  ExecutorResult<Output> execute_json_sample(types::json::JsonSample command);
  ExecutorResult<Output> execute_json_create_index(types::json::JsonCreateIndex command);
  ExecutorResult<Output> execute_json_drop_index(types::json::JsonDropIndex command);
  ExecutorResult<Output> execute_json_list_indexes(types::json::JsonListIndexes command);
  // Batch handlers (json_batch.cc).
  ExecutorResult<Output> execute_json_batch_get(types::json::JsonBatchGet command);
  ExecutorResult<Output> execute_json_batch_exists(types::json::JsonBatchExists command);
  ExecutorResult<Output> execute_json_batch_set(types::json::JsonBatchSet command);
  ExecutorResult<Output> execute_json_batch_delete(types::json::JsonBatchDelete command);
};

}  // namespace morvex::executor::executor
