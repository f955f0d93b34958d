#include "executor/types/kv_branch/kv_key_commands.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

constexpr auto kKvPut = json::bound_body(
    json::describe<KvPut>("variant Command::KvPut", json::field("branch", &KvPut::branch, json::optional_member),
                          json::field("space", &KvPut::space, json::optional_member), json::field("key", &KvPut::key),
                          json::field("value", &KvPut::value)));

constexpr auto kKvGet = json::bound_body(
    json::describe<KvGet>("variant Command::KvGet", json::field("branch", &KvGet::branch, json::optional_member),
                          json::field("space", &KvGet::space, json::optional_member), json::field("key", &KvGet::key),
                          json::field("as_of", &KvGet::as_of, json::optional_member),
                          json::field("as_of_time", &KvGet::as_of_time, json::optional_member)));

template <class Record>
constexpr auto kv_key_only_body(std::string_view name) {
  return json::bound_body(json::describe<Record>(
      name, json::field("branch", &KvKeyFields::branch, json::optional_member),
      json::field("space", &KvKeyFields::space, json::optional_member), json::field("key", &KvKeyFields::key)));
}

constexpr auto kKvDelete = kv_key_only_body<KvDelete>("variant Command::KvDelete");
constexpr auto kKvExists = kv_key_only_body<KvExists>("variant Command::KvExists");
constexpr auto kKvHistory = kv_key_only_body<KvHistory>("variant Command::KvHistory");

}  // namespace

MORVEX_COMMAND_CODECS(KvPut, kKvPut, kTag)
MORVEX_COMMAND_CODECS(KvGet, kKvGet, kTag)
MORVEX_COMMAND_CODECS(KvDelete, kKvDelete, kTag)
MORVEX_COMMAND_CODECS(KvExists, kKvExists, kTag)
MORVEX_COMMAND_CODECS(KvHistory, kKvHistory, kTag)

}  // namespace morvex::executor::types::kv_branch
