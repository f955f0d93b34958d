#include "executor/types/kv_branch/kv_listing_commands.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

MORVEX_DESCRIBED_COMMAND_AS(KvList, kTag,
                            json::bound_body(json::describe<R>(kName, MORVEX_FIELD(branch, json::optional_member),
                                                               MORVEX_FIELD(space, json::optional_member),
                                                               MORVEX_FIELD(prefix, json::optional_member),
                                                               MORVEX_FIELD(cursor, json::optional_member),
                                                               MORVEX_FIELD(limit, json::optional_member),
                                                               MORVEX_FIELD(as_of, json::optional_member),
                                                               MORVEX_FIELD(as_of_time, json::optional_member))))
MORVEX_DESCRIBED_COMMAND_AS(KvScan, kTag,
                            json::bound_body(json::describe<R>(kName, MORVEX_FIELD(branch, json::optional_member),
                                                               MORVEX_FIELD(space, json::optional_member),
                                                               MORVEX_FIELD(start, json::optional_member),
                                                               MORVEX_FIELD(limit, json::optional_member))))
MORVEX_DESCRIBED_COMMAND_AS(KvCount, kTag,
                            json::bound_body(json::describe<R>(kName, MORVEX_FIELD(branch, json::optional_member),
                                                               MORVEX_FIELD(space, json::optional_member),
                                                               MORVEX_FIELD(prefix, json::optional_member),
                                                               MORVEX_FIELD(as_of, json::optional_member),
                                                               MORVEX_FIELD(as_of_time, json::optional_member))))
MORVEX_DESCRIBED_COMMAND_AS(KvSample, kTag,
                            json::bound_body(json::describe<R>(kName, MORVEX_FIELD(branch, json::optional_member),
                                                               MORVEX_FIELD(space, json::optional_member),
                                                               MORVEX_FIELD(prefix, json::optional_member),
                                                               MORVEX_FIELD(count, json::optional_member))))

}  // namespace morvex::executor::types::kv_branch
