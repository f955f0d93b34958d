#include "executor/types/vector_commands/vector_batch_commands.h"

#include "executor/types/vector_commands/vector_command_kinds.h"

namespace morvex::executor::types::vector_commands {

namespace cj = core::json;
namespace vb = vector_body;

namespace vector_batch_commands {

using core::json::command;
using vector_body::inherited;
using vector_body::optional_member;

constexpr auto kBatchUpsert = command<VectorBatchUpsert>(
    "variant Command::VectorBatchUpsert", MORVEX_VECTOR_SCOPE(VectorBatchUpsert),
    inherited<VectorBatchUpsert>("collection", &VectorBatchUpsert::collection),
    inherited<VectorBatchUpsert, cj::ListKind<vb::EntryKind>>("entries", &VectorBatchUpsert::entries));

template <class R>
constexpr auto batch_keys(std::string_view variant) {
  return command<R>(variant, MORVEX_VECTOR_SCOPE(R), inherited<R>("collection", &R::collection),
                    inherited<R>("keys", &R::keys));
}
constexpr auto kBatchGet = batch_keys<VectorBatchGet>("variant Command::VectorBatchGet");
constexpr auto kBatchExists = batch_keys<VectorBatchExists>("variant Command::VectorBatchExists");
constexpr auto kBatchDelete = batch_keys<VectorBatchDelete>("variant Command::VectorBatchDelete");

}  // namespace vector_batch_commands

MORVEX_COMMAND_CODECS(VectorBatchUpsert, vector_batch_commands::kBatchUpsert, "vector_batch_upsert")
MORVEX_COMMAND_CODECS(VectorBatchGet, vector_batch_commands::kBatchGet, "vector_batch_get")
MORVEX_COMMAND_CODECS(VectorBatchExists, vector_batch_commands::kBatchExists, "vector_batch_exists")
MORVEX_COMMAND_CODECS(VectorBatchDelete, vector_batch_commands::kBatchDelete, "vector_batch_delete")

}  // namespace morvex::executor::types::vector_commands
