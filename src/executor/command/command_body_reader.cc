#include "executor/command/command_body_reader.h"

#include "core/json/record_reader.h"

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
  switch (kind) {
#define MORVEX_READ_BODY(name, Record) \
  case CommandKind::name: return command_of(kind, Record::deserialize(body));
    MORVEX_COMMAND_BODIES(MORVEX_READ_BODY)
#undef MORVEX_READ_BODY
    default: break;
  }
  return std::unexpected(CommandReadError(CommandReadErrorKind::command_not_built,
                                          "command `" + std::string(command_name(kind)) +
                                              "` is not available in this build yet"));
}

std::span<const json::FieldSpec> body_fields(CommandKind kind) {
  switch (kind) {
#define MORVEX_BODY_FIELDS(name, Record) \
  case CommandKind::name: return Record::accepted_fields();
    MORVEX_COMMAND_BODIES(MORVEX_BODY_FIELDS)
#undef MORVEX_BODY_FIELDS
    default: break;
  }
  return {};
}

}  // namespace morvex::executor::command
