#include "executor/command/command_body_reader.h"

#include "core/json/record_reader.h"

namespace morvex::executor::command {

namespace json = core::json;

namespace {

std::unexpected<CommandReadError> malformed(const json::JsonReadError& error) {
  return std::unexpected(CommandReadError(CommandReadErrorKind::malformed, error.message()));
}

}  // namespace

Result<Command, CommandReadError> read_command_body(CommandKind kind, const json::JsonContent& body) {
  if (has_no_fields(kind)) {
    auto bound = json::bind_command_fields(body, {}, command_record_name(kind));
    if (!bound) return malformed(bound.error());
    return Command::without_fields(kind);
  }
  return std::unexpected(CommandReadError(CommandReadErrorKind::command_not_built,
                                          "command `" + std::string(command_name(kind)) +
                                              "` is not available in this build yet"));
}

}  // namespace morvex::executor::command
