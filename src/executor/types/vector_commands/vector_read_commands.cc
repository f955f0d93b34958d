/*
 * Describes the bodies of the seven read commands that leave a collection unchanged. Each list
 * starts with the scope and `collection`, then adds a key, paging fields or the as-of pair as the
 * command needs. Count, get and key listing can read at an earlier version; sample, history,
 * exists and scan have no as-of fields. These records declare `branch` and `space` themselves
 * instead of deriving from VectorScope, and the scope macro works with either form.
 */
#include "executor/types/vector_commands/vector_read_commands.h"

#include "executor/types/vector_commands/vector_command_kinds.h"

namespace morvex::executor::types::vector_commands {

namespace cj = core::json;
namespace vb = vector_body;

namespace vector_read_commands {

using core::json::command;
using vector_body::inherited;

// "vector_history" and "vector_exists" share one field list.
template <class R>
constexpr auto keyed(std::string_view variant) {
  // Both fields are required and sit at positions 2 and 3, after the scope. A field added here
  // reaches both commands, so one meant for a single command needs its own list.
  return command<R>(variant, MORVEX_VECTOR_SCOPE(R), MORVEX_FIELD(collection), MORVEX_FIELD(key));
}
}  // namespace vector_read_commands

// `as_of` and `as_of_time` are separate optional fields, so a body giving both still passes the
// reader and the handler judges the pair. Their positions differ by command: `as_of` is 3 here, 4
// in "vector_get" after `key`, and 6 in "vector_list_keys" after `prefix`, `cursor` and `limit`.
MORVEX_DESCRIBED_COMMAND_IN(vector_read_commands, VectorCount, "vector_count",
                            command<R>(kName, MORVEX_VECTOR_SCOPE(R), MORVEX_FIELD(collection),
                                       MORVEX_OPTIONAL(as_of), MORVEX_OPTIONAL(as_of_time)))
MORVEX_DESCRIBED_COMMAND_IN(vector_read_commands, VectorSample, "vector_sample",
                            command<R>(kName, MORVEX_VECTOR_SCOPE(R), MORVEX_FIELD(collection), MORVEX_OPTIONAL(count)))
MORVEX_DESCRIBED_COMMAND_IN(vector_read_commands, VectorGet, "vector_get",
                            command<R>(kName, MORVEX_VECTOR_SCOPE(R), MORVEX_FIELD(collection), MORVEX_FIELD(key),
                                       MORVEX_OPTIONAL(as_of), MORVEX_OPTIONAL(as_of_time)))
MORVEX_DESCRIBED_COMMAND_IN(vector_read_commands, VectorHistory, "vector_history", keyed<R>(kName))
MORVEX_DESCRIBED_COMMAND_IN(vector_read_commands, VectorExists, "vector_exists", keyed<R>(kName))
MORVEX_DESCRIBED_COMMAND_IN(vector_read_commands, VectorListKeys, "vector_list_keys",
                            command<R>(kName, MORVEX_VECTOR_SCOPE(R), MORVEX_FIELD(collection),
                                       MORVEX_OPTIONAL(prefix), MORVEX_OPTIONAL(cursor), MORVEX_OPTIONAL(limit),
                                       MORVEX_OPTIONAL(as_of), MORVEX_OPTIONAL(as_of_time)))
MORVEX_DESCRIBED_COMMAND_IN(vector_read_commands, VectorScan, "vector_scan",
                            command<R>(kName, MORVEX_VECTOR_SCOPE(R), MORVEX_FIELD(collection),
                                       MORVEX_OPTIONAL(start), MORVEX_OPTIONAL(limit)))

}  // namespace morvex::executor::types::vector_commands
