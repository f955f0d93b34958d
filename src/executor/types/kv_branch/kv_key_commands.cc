/*
 * Maps the bodies of the single-key commands onto their records. Put and get have field lists of
 * their own; delete, exists and history share a template over their common base.
 */
#include "executor/types/kv_branch/kv_key_commands.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

// A field added here reaches all three commands that use it.
template <class Record>
constexpr auto kv_key_only_body(std::string_view name) {
  return json::bound_body(json::describe<Record>(
      name, json::field("branch", &KvKeyFields::branch, json::optional_member),
      json::field("space", &KvKeyFields::space, json::optional_member), json::field("key", &KvKeyFields::key)));
}

}  // namespace

// Field order is also the array order. As `key` and `value` are required and come last, an array
// body has four elements after the tag, with null for an absent branch or space.
MORVEX_DESCRIBED_COMMAND_AS(KvPut, kTag,
                            json::bound_body(json::describe<R>(kName, MORVEX_OPTIONAL(branch), MORVEX_OPTIONAL(space),
                                                               MORVEX_FIELD(key), MORVEX_FIELD(value))))
MORVEX_DESCRIBED_COMMAND_AS(KvGet, kTag,
                            json::bound_body(json::describe<R>(kName, MORVEX_OPTIONAL(branch), MORVEX_OPTIONAL(space),
                                                               MORVEX_FIELD(key), MORVEX_OPTIONAL(as_of),
                                                               MORVEX_OPTIONAL(as_of_time))))
MORVEX_DESCRIBED_COMMAND_AS(KvDelete, kTag, kv_key_only_body<R>(kName))
MORVEX_DESCRIBED_COMMAND_AS(KvExists, kTag, kv_key_only_body<R>(kName))
MORVEX_DESCRIBED_COMMAND_AS(KvHistory, kTag, kv_key_only_body<R>(kName))

}  // namespace morvex::executor::types::kv_branch
