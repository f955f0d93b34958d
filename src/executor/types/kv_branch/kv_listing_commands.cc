#include "executor/types/kv_branch/kv_listing_commands.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

constexpr auto kKvList = json::bound_body(
    json::describe<KvList>("variant Command::KvList", json::field("branch", &KvList::branch, json::optional_member),
                           json::field("space", &KvList::space, json::optional_member),
                           json::field("prefix", &KvList::prefix, json::optional_member),
                           json::field("cursor", &KvList::cursor, json::optional_member),
                           json::field("limit", &KvList::limit, json::optional_member),
                           json::field("as_of", &KvList::as_of, json::optional_member),
                           json::field("as_of_time", &KvList::as_of_time, json::optional_member)));

constexpr auto kKvScan = json::bound_body(
    json::describe<KvScan>("variant Command::KvScan", json::field("branch", &KvScan::branch, json::optional_member),
                           json::field("space", &KvScan::space, json::optional_member),
                           json::field("start", &KvScan::start, json::optional_member),
                           json::field("limit", &KvScan::limit, json::optional_member)));

constexpr auto kKvCount = json::bound_body(
    json::describe<KvCount>("variant Command::KvCount", json::field("branch", &KvCount::branch, json::optional_member),
                            json::field("space", &KvCount::space, json::optional_member),
                            json::field("prefix", &KvCount::prefix, json::optional_member),
                            json::field("as_of", &KvCount::as_of, json::optional_member),
                            json::field("as_of_time", &KvCount::as_of_time, json::optional_member)));

constexpr auto kKvSample = json::bound_body(json::describe<KvSample>(
    "variant Command::KvSample", json::field("branch", &KvSample::branch, json::optional_member),
    json::field("space", &KvSample::space, json::optional_member),
    json::field("prefix", &KvSample::prefix, json::optional_member),
    json::field("count", &KvSample::count, json::optional_member)));

}  // namespace

MORVEX_COMMAND_CODECS(KvList, kKvList, kTag)
MORVEX_COMMAND_CODECS(KvScan, kKvScan, kTag)
MORVEX_COMMAND_CODECS(KvCount, kKvCount, kTag)
MORVEX_COMMAND_CODECS(KvSample, kKvSample, kTag)

}  // namespace morvex::executor::types::kv_branch
