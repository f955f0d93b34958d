// One turn of a conversation:
//   ChatMessage {role: Role, content: string = "", name?, tool_calls?: [ToolCall], tool_call_id?}
//   Role: "system" | "user" | "assistant" | "tool"
// `content` left out reads as ""; null there is refused (it is a string with
// a default, not an optional). Written as compact text in this member order
// or a value tree, absent optional members left out. Read from buffered
// content or a value tree, object or array form (1 to 5 elements),
// undeclared members skipped, a repeat refused. It is part of requests and,
// as a choice's message, of results read back on the IPC client.
//
// API:
//   name(role), kRoleNames, read_role(content, source)
//   message.serialize(writer) / to_value_tree() / ChatMessage::deserialize(content, source) / (tree)
#pragma once

#include <array>

#include "core/json/record_members.h"
#include "inference/wire/tool_call.h"

namespace morvex::inference::wire {

enum class Role : uint8_t { system, user, assistant, tool };
inline constexpr std::array<std::string_view, 4> kRoleNames{"system", "user", "assistant", "tool"};
std::string_view name(Role role);
Result<Role, core::json::JsonReadError> read_role(const core::json::JsonContent& value,
                                                  core::json::ContentSource source);

struct ChatMessage {
  Role role = Role::user;
  std::string content;
  std::optional<std::string> name;
  std::optional<std::vector<ToolCall>> tool_calls;
  std::optional<std::string> tool_call_id;

  MORVEX_RECORD_MEMBERS(ChatMessage);
};

}  // namespace morvex::inference::wire
