#include "executor/command/command_body_reader.h"

#include "core/json/record_reader.h"
#include "executor/types/json/json_commands.h"
#include "executor/types/kv_branch/kv_batch_commands.h"
#include "executor/types/kv_branch/kv_key_commands.h"
#include "executor/types/kv_branch/kv_listing_commands.h"

namespace morvex::executor::command {

namespace json = core::json;

namespace {

std::unexpected<CommandReadError> malformed(const json::JsonReadError& error) {
  return std::unexpected(CommandReadError(CommandReadErrorKind::malformed, error.message()));
}

template <class Record>
Result<Command, CommandReadError> command_of(CommandKind kind, Result<Record, json::JsonReadError> record) {
  if (!record) return malformed(record.error());
  return Command(kind, CommandBody(std::move(record).value()));
}

}  // namespace

Result<Command, CommandReadError> read_command_body(CommandKind kind, const json::JsonContent& body) {
  if (has_no_fields(kind)) {
    auto bound = json::bind_command_fields(body, {}, command_record_name(kind));
    if (!bound) return malformed(bound.error());
    return Command::without_fields(kind);
  }
  namespace kv = types::kv_branch;
  switch (kind) {
    case CommandKind::kv_put: return command_of(kind, kv::read_kv_put(body));
    case CommandKind::kv_get: return command_of(kind, kv::read_kv_get(body));
    case CommandKind::kv_delete: return command_of(kind, kv::read_kv_delete(body));
    case CommandKind::kv_exists: return command_of(kind, kv::read_kv_exists(body));
    case CommandKind::kv_history: return command_of(kind, kv::read_kv_history(body));
    case CommandKind::kv_list: return command_of(kind, kv::read_kv_list(body));
    case CommandKind::kv_scan: return command_of(kind, kv::read_kv_scan(body));
    case CommandKind::kv_count: return command_of(kind, kv::read_kv_count(body));
    case CommandKind::kv_sample: return command_of(kind, kv::read_kv_sample(body));
    case CommandKind::kv_batch_put: return command_of(kind, kv::read_kv_batch_put(body));
    case CommandKind::kv_batch_get: return command_of(kind, kv::read_kv_batch_get(body));
    case CommandKind::kv_batch_delete: return command_of(kind, kv::read_kv_batch_delete(body));
    case CommandKind::kv_batch_exists: return command_of(kind, kv::read_kv_batch_exists(body));
    default: break;
  }
  namespace js = types::json;
  switch (kind) {
    case CommandKind::json_set: return command_of(kind, js::read_json_set(body));
    case CommandKind::json_get: return command_of(kind, js::read_json_get(body));
    case CommandKind::json_delete: return command_of(kind, js::read_json_delete(body));
    case CommandKind::json_history: return command_of(kind, js::read_json_history(body));
    case CommandKind::json_exists: return command_of(kind, js::read_json_exists(body));
    case CommandKind::json_batch_exists: return command_of(kind, js::read_json_batch_exists(body));
    case CommandKind::json_batch_set: return command_of(kind, js::read_json_batch_set(body));
    case CommandKind::json_batch_get: return command_of(kind, js::read_json_batch_get(body));
    case CommandKind::json_batch_delete: return command_of(kind, js::read_json_batch_delete(body));
    case CommandKind::json_list: return command_of(kind, js::read_json_list(body));
    case CommandKind::json_scan: return command_of(kind, js::read_json_scan(body));
    case CommandKind::json_count: return command_of(kind, js::read_json_count(body));
    case CommandKind::json_sample: return command_of(kind, js::read_json_sample(body));
    case CommandKind::json_create_index: return command_of(kind, js::read_json_create_index(body));
    case CommandKind::json_drop_index: return command_of(kind, js::read_json_drop_index(body));
    case CommandKind::json_list_indexes: return command_of(kind, js::read_json_list_indexes(body));
    default: break;
  }
  return std::unexpected(CommandReadError(CommandReadErrorKind::command_not_built,
                                          "command `" + std::string(command_name(kind)) +
                                              "` is not available in this build yet"));
}

}  // namespace morvex::executor::command
