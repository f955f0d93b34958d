#include "executor/types/vector_commands/vector_read_commands.h"

#include "executor/types/vector_commands/vector_command_kinds.h"

namespace morvex::executor::types::vector_commands {

namespace cj = core::json;
namespace vb = vector_body;

namespace vector_read_commands {

using core::json::command;
using vector_body::inherited;
using vector_body::optional_member;

// "vector_history" and "vector_exists" share one field list.
template <class R>
constexpr auto keyed(std::string_view variant) {
  return command<R>(variant, MORVEX_VECTOR_SCOPE(R), MORVEX_FIELD(collection), MORVEX_FIELD(key));
}
}  // namespace vector_read_commands

MORVEX_DESCRIBED_COMMAND_IN(vector_read_commands, VectorCount, "vector_count",
                            command<R>(kName, MORVEX_VECTOR_SCOPE(R), MORVEX_FIELD(collection),
                                       optional_member<R>("as_of", &R::as_of),
                                       optional_member<R>("as_of_time", &R::as_of_time)))
MORVEX_DESCRIBED_COMMAND_IN(vector_read_commands, VectorSample, "vector_sample",
                            command<R>(kName, MORVEX_VECTOR_SCOPE(R), MORVEX_FIELD(collection),
                                       optional_member<R>("count", &R::count)))
MORVEX_DESCRIBED_COMMAND_IN(vector_read_commands, VectorGet, "vector_get",
                            command<R>(kName, MORVEX_VECTOR_SCOPE(R), MORVEX_FIELD(collection), MORVEX_FIELD(key),
                                       optional_member<R>("as_of", &R::as_of),
                                       optional_member<R>("as_of_time", &R::as_of_time)))
MORVEX_DESCRIBED_COMMAND_IN(vector_read_commands, VectorHistory, "vector_history", keyed<R>(kName))
MORVEX_DESCRIBED_COMMAND_IN(vector_read_commands, VectorExists, "vector_exists", keyed<R>(kName))
MORVEX_DESCRIBED_COMMAND_IN(vector_read_commands, VectorListKeys, "vector_list_keys",
                            command<R>(kName, MORVEX_VECTOR_SCOPE(R), MORVEX_FIELD(collection),
                                       optional_member<R>("prefix", &R::prefix),
                                       optional_member<R>("cursor", &R::cursor), optional_member<R>("limit", &R::limit),
                                       optional_member<R>("as_of", &R::as_of),
                                       optional_member<R>("as_of_time", &R::as_of_time)))
MORVEX_DESCRIBED_COMMAND_IN(vector_read_commands, VectorScan, "vector_scan",
                            command<R>(kName, MORVEX_VECTOR_SCOPE(R), MORVEX_FIELD(collection),
                                       optional_member<R>("start", &R::start), optional_member<R>("limit", &R::limit)))

}  // namespace morvex::executor::types::vector_commands
