#include "executor/command/command_writer.h"

#include <variant>

#include "core/json/json_writer.h"

namespace morvex::executor::command {

namespace json = core::json;

namespace {

using WriteResult = Result<void, CommandWriteError>;

std::unexpected<CommandWriteError> not_its_record(CommandKind kind) {
  return std::unexpected(CommandWriteError("command `" + std::string(command_name(kind)) + "` does not hold a `" +
                                           command_record_name(kind) + "` record"));
}

// The kind's own record type is named once per kind below; a command holding
// any other record is refused before a byte is written.
template <class Record>
WriteResult write_record(const Command& command, std::string& out) {
  const Record* record = command.body().get_if<Record>();
  if (record == nullptr) return not_its_record(command.kind());
  json::JsonWriter writer(out);
  record->serialize(writer);
  return {};
}

WriteResult write_without_fields(const Command& command, std::string& out) {
  if (!command.body().holds<NoFields>()) return not_its_record(command.kind());
  json::JsonWriter writer(out);
  writer.begin_object();
  writer.key("type");
  writer.string(command.name());
  writer.end_object();
  return {};
}

}  // namespace

WriteResult write_command(const Command& command, std::string& out) {
  const CommandKind kind = command.kind();
  if (has_no_fields(kind)) return write_without_fields(command, out);
  switch (kind) {
#define MORVEX_WRITE_BODY(name, Record) \
  case CommandKind::name: return write_record<Record>(command, out);
    MORVEX_COMMAND_BODIES(MORVEX_WRITE_BODY)
#undef MORVEX_WRITE_BODY
    default: break;
  }
  // A kind whose family has no record in this build: the reader refuses it
  // the same way, so no client can hold one except by pairing it with
  // another kind's record.
  return std::unexpected(
      CommandWriteError("command `" + std::string(command_name(kind)) + "` is not available in this build yet"));
}

Result<void, CommandWriteError> Command::serialize(std::string& out) const { return write_command(*this, out); }

}  // namespace morvex::executor::command
