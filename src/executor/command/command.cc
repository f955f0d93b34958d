#include "executor/command/command.h"

#include "core/result.h"
#include "executor/command/command_reader.h"

namespace morvex::executor::command {

bool has_no_fields(CommandKind kind) {
  switch (kind) {
    case CommandKind::ping:
    case CommandKind::config_get:
    case CommandKind::ipc_status:
    case CommandKind::ipc_stop:
    case CommandKind::remote_get:
    case CommandKind::branch_list:
    case CommandKind::inference_models_list:
    case CommandKind::inference_models_local:
    case CommandKind::inference_cache_status:
    case CommandKind::inference_status: return true;
    default: return false;
  }
}

Command::Command(CommandKind kind, CommandBody body) : kind_(kind), body_(std::move(body)) {}
Command::Command(const Command& other) = default;
Command::Command(Command&& other) noexcept = default;
Command& Command::operator=(const Command& other) = default;
Command& Command::operator=(Command&& other) noexcept = default;
Command::~Command() = default;

CommandBody&& Command::take_body() && { return std::move(body_); }

bool operator==(const Command& left, const Command& right) {
  return left.kind_ == right.kind_ && left.body_ == right.body_;
}

Command Command::without_fields(CommandKind kind) {
  MORVEX_CHECK(has_no_fields(kind), "Command::without_fields needs a kind without fields");
  return Command(kind, NoFields{});
}

Result<Command, CommandReadError> Command::deserialize(std::string_view text) { return read_command(text); }

}  // namespace morvex::executor::command
