// SessionAccess: what a session may run, fixed when the session opens. A
// read session refuses every command the command table marks as a write,
// before anything of the command runs; the same rule serves in-process
// connections and, later, the owner's side of IPC connections. A level is a
// plain value: any thread may read it without a lock.
//
// API:
//   SessionAccess::Read / ReadWrite           ordinal 0 / 1; ReadWrite is the default
//   name(access)                              "read" / "read_write" (the JSON text)
//   to_string(access)                         "Read" / "ReadWrite" (log display form)
//   write_session_access(writer, access)      the JSON string
//   session_access_value_tree(access)         the same as a value tree
//   read_session_access(value, source)        "read", "read_write" or {"read": null}-style
//   permit(access, command)                   success or the read-only refusal
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/record_reader.h"
#include "core/result.h"
#include "executor/command/command.h"
#include "executor/error/error_codes.h"
#include "executor/error/executor_error.h"

namespace morvex::core::json {
class JsonWriter;
}

namespace morvex::executor::ipc {

enum class SessionAccess : uint8_t { Read = 0, ReadWrite = 1 };

inline constexpr SessionAccess kDefaultSessionAccess = SessionAccess::ReadWrite;
inline constexpr std::string_view kReadOnlySessionCode = executor_codes::kAccessDeniedReadOnlySession;

std::string_view name(SessionAccess access);
std::string to_string(SessionAccess access);

void write_session_access(core::json::JsonWriter& writer, SessionAccess access);
nlohmann::json session_access_value_tree(SessionAccess access);
Result<SessionAccess, core::json::JsonReadError> read_session_access(const core::json::JsonContent& value,
                                                                     core::json::ContentSource source);

// Looks only at the parsed command; no side effects.
Result<void, error::ExecutorError> permit(SessionAccess access, const command::Command& command);

}  // namespace morvex::executor::ipc
