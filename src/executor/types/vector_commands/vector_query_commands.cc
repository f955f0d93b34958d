#include "executor/types/vector_commands/vector_query_commands.h"

#include "executor/types/vector_commands/vector_command_kinds.h"

namespace morvex::executor::types::vector_commands {

namespace cj = core::json;
namespace vb = vector_body;

namespace vector_query_commands {

using core::json::command;
using vector_body::inherited;

using OptionalFilter = cj::OptionalKind<vb::FilterKind>;

}  // namespace vector_query_commands

// `query` is defaulted: left out it is the empty list, a null is a wrong type.
MORVEX_DESCRIBED_COMMAND_IN(vector_query_commands, VectorQuery, "vector_query",
                            command<R>(kName, MORVEX_VECTOR_SCOPE(R), MORVEX_FIELD(collection),
                                       cj::field<vb::ComponentsKind>("query", &R::query, vb::kVectorDefaultedList),
                                       MORVEX_OPTIONAL(text), MORVEX_FIELD(k),
                                       cj::field<OptionalFilter>("filter", &R::filter, cj::optional_member),
                                       MORVEX_OPTIONAL(as_of), MORVEX_OPTIONAL(as_of_time)))
MORVEX_DESCRIBED_COMMAND_IN(vector_query_commands, VectorIndexQuery, "vector_index_query",
                            command<R>(kName, MORVEX_VECTOR_SCOPE(R), MORVEX_FIELD(collection),
                                       cj::field<vb::ComponentsKind>("query", &R::query), MORVEX_FIELD(k),
                                       cj::field<OptionalFilter>("filter", &R::filter, cj::optional_member),
                                       MORVEX_OPTIONAL(as_of), MORVEX_OPTIONAL(as_of_time)))

}  // namespace morvex::executor::types::vector_commands
