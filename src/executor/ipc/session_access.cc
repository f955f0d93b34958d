/*
 * Gives a session's access level its text and JSON forms, and decides whether a command may run
 * under it. One table of short names serves both writing and reading, so the reader takes back
 * what the writers put out. The command check rests on the parsed command alone.
 */
#include "executor/ipc/session_access.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/json/json_writer.h"

namespace morvex::executor::ipc {

namespace {

// Indexed by the enum's ordinal, and the reader casts an index from here back to a level, so the
// order must match SessionAccess.
constexpr std::array<std::string_view, 2> kSessionAccessNames = {"read", "read_write"};

}  // namespace

std::string_view name(SessionAccess access) { return kSessionAccessNames[static_cast<size_t>(access)]; }

std::string to_string(SessionAccess access) { return access == SessionAccess::Read ? "Read" : "ReadWrite"; }

void write_session_access(core::json::JsonWriter& writer, SessionAccess access) { writer.string(name(access)); }

nlohmann::json session_access_value_tree(SessionAccess access) { return nlohmann::json(std::string(name(access))); }

Result<SessionAccess, core::json::JsonReadError> read_session_access(const core::json::JsonContent& value,
                                                                     core::json::ContentSource source) {
  MORVEX_ASSIGN_OR_RETURN(const size_t index, core::json::read_unit_variant(value, kSessionAccessNames, source));
  return static_cast<SessionAccess>(index);
}

Result<void, error::ExecutorError> permit(SessionAccess access, const command::Command& command) {
  // Only a write under Read goes on to the refusal.
  if (access == SessionAccess::ReadWrite || !command.is_write()) return {};
  std::string message = "`" + std::string(command.name()) + "` is a write command and this session is read-only";
  return std::unexpected(error::render_status(kReadOnlySessionCode, std::move(message)));
}

}  // namespace morvex::executor::ipc
