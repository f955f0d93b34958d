#include "executor/types/vector_commands/vector_batch_commands.h"

#include "executor/types/vector_commands/vector_command_kinds.h"

namespace morvex::executor::types::vector_commands {

namespace cj = core::json;
namespace vb = vector_body;

namespace vector_batch_commands {

using common::described_command::command;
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

MORVEX_DESCRIBED_COMMAND_CODECS(VectorBatchUpsert, read_vector_batch_upsert, "vector_batch_upsert", vector_batch_commands::kBatchUpsert)
MORVEX_DESCRIBED_COMMAND_CODECS(VectorBatchGet, read_vector_batch_get, "vector_batch_get", vector_batch_commands::kBatchGet)
MORVEX_DESCRIBED_COMMAND_CODECS(VectorBatchExists, read_vector_batch_exists, "vector_batch_exists", vector_batch_commands::kBatchExists)
MORVEX_DESCRIBED_COMMAND_CODECS(VectorBatchDelete, read_vector_batch_delete, "vector_batch_delete", vector_batch_commands::kBatchDelete)

}  // namespace morvex::executor::types::vector_commands
