/*
 * Describes the bodies of the four batch commands as field lists, each opening with the command's
 * tag and the `branch` and `space` fields. The upsert spells out its own list, ending in
 * `entries`, while get, exists and delete pass their tags to one shared template, so an edit to
 * that template changes all three bodies at once.
 */
#include "executor/types/vector_commands/vector_batch_commands.h"

#include "executor/types/vector_commands/vector_command_kinds.h"

namespace morvex::executor::types::vector_commands {

namespace cj = core::json;
namespace vb = vector_body;

namespace vector_batch_commands {

using core::json::command;
using vector_body::inherited;

// R must have `collection` and `keys`. They come from the VectorBatchKeys base, so `&R::keys` is
// typed as a member of the base, and `inherited<R>` has to name the command record itself.
template <class R>
constexpr auto batch_keys(std::string_view variant) {
  return command<R>(variant, MORVEX_VECTOR_SCOPE(R), inherited<R>("collection", &R::collection),
                    inherited<R>("keys", &R::keys));
}
}  // namespace vector_batch_commands

MORVEX_DESCRIBED_COMMAND_IN(vector_batch_commands, VectorBatchUpsert, "vector_batch_upsert",
                            command<R>(kName, MORVEX_VECTOR_SCOPE(R), inherited<R>("collection", &R::collection),
                                       inherited<R, cj::ListKind<vb::EntryKind>>("entries", &R::entries)))
MORVEX_DESCRIBED_COMMAND_IN(vector_batch_commands, VectorBatchGet, "vector_batch_get", batch_keys<R>(kName))
MORVEX_DESCRIBED_COMMAND_IN(vector_batch_commands, VectorBatchExists, "vector_batch_exists", batch_keys<R>(kName))
MORVEX_DESCRIBED_COMMAND_IN(vector_batch_commands, VectorBatchDelete, "vector_batch_delete", batch_keys<R>(kName))

}  // namespace morvex::executor::types::vector_commands
