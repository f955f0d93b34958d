/*
 * Describes a conversation turn as one field table that drives both its reading and writing, with
 * roles mapped to words through the role name table.
 */
#include "inference/wire/chat_message.h"

#include "core/json/record_codec.h"

namespace morvex::inference::wire {

namespace cj = core::json;

namespace {

using RoleKind = cj::UnitVariantKind<Role, kRoleNames>;

// Only `role` lacks the flag that lets an array end early, so the shortest array form holds one
// element. Table order is also array position.
constexpr auto kChatMessage =
    cj::describe<ChatMessage>(
        "ChatMessage", cj::field<RoleKind>("role", &ChatMessage::role),
        cj::field("content", &ChatMessage::content, cj::defaulted | cj::null_is_value | cj::may_end_array),
        cj::field("name", &ChatMessage::name, cj::left_out | cj::may_end_array),
        cj::field("tool_calls", &ChatMessage::tool_calls, cj::left_out | cj::may_end_array),
        cj::field("tool_call_id", &ChatMessage::tool_call_id, cj::left_out | cj::may_end_array))
        .read(cj::ReadOrder::as_met)
        .repeats(cj::RepeatedFields::refused);

}  // namespace

std::string_view name(Role role) { return kRoleNames[static_cast<size_t>(role)]; }

Result<Role, cj::JsonReadError> read_role(const cj::JsonContent& value, cj::ContentSource source) {
  // Uses the same kind as the `role` field, so both accept the same input.
  return RoleKind::read(value, source);
}

MORVEX_RECORD_CODECS_WITH_TREE(ChatMessage, kChatMessage)

}  // namespace morvex::inference::wire
