/*
 * Maps the bodies of the commands that read many keys onto their records, each with a field list
 * of its own in which nothing is required. Values are only parsed here; limits and empty byte
 * strings are left to the handlers.
 */
#include "executor/types/kv_branch/kv_listing_commands.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

// Array bodies are read in this order, so moving a field changes their meaning. To give only a
// limit of 10, the array holds four nulls and then 10, as `limit` is fifth here; in the scan
// command it is fourth.
MORVEX_DESCRIBED_COMMAND_AS(KvList, kTag,
                            json::bound_body(json::describe<R>(kName, MORVEX_OPTIONAL(branch), MORVEX_OPTIONAL(space),
                                                               MORVEX_OPTIONAL(prefix), MORVEX_OPTIONAL(cursor),
                                                               MORVEX_OPTIONAL(limit), MORVEX_OPTIONAL(as_of),
                                                               MORVEX_OPTIONAL(as_of_time))))
MORVEX_DESCRIBED_COMMAND_AS(KvScan, kTag,
                            json::bound_body(json::describe<R>(kName, MORVEX_OPTIONAL(branch), MORVEX_OPTIONAL(space),
                                                               MORVEX_OPTIONAL(start), MORVEX_OPTIONAL(limit))))
MORVEX_DESCRIBED_COMMAND_AS(KvCount, kTag,
                            json::bound_body(json::describe<R>(kName, MORVEX_OPTIONAL(branch), MORVEX_OPTIONAL(space),
                                                               MORVEX_OPTIONAL(prefix), MORVEX_OPTIONAL(as_of),
                                                               MORVEX_OPTIONAL(as_of_time))))
MORVEX_DESCRIBED_COMMAND_AS(KvSample, kTag,
                            json::bound_body(json::describe<R>(kName, MORVEX_OPTIONAL(branch), MORVEX_OPTIONAL(space),
                                                               MORVEX_OPTIONAL(prefix), MORVEX_OPTIONAL(count))))

}  // namespace morvex::executor::types::kv_branch
