/*
 * Describes the bodies of the commands that change stored vectors: upsert, metadata and embedding
 * updates, and deletion by key, by filter or of a whole collection. Every list begins with the
 * scope and `collection`, and the fields after it say what the command acts on. Numbers, held JSON
 * and filters name their kinds explicitly, while plain text fields take theirs from the member
 * type.
 */
#include "executor/types/vector_commands/vector_write_commands.h"

#include "executor/types/vector_commands/vector_command_kinds.h"

namespace morvex::executor::types::vector_commands {

namespace cj = core::json;
namespace vb = vector_body;

namespace vector_write_commands {

using core::json::command;
using vector_body::inherited;

}  // namespace vector_write_commands

// `vector` is defaulted here and in "vector_update_embedding": left out, it reads as the empty
// list, so a body can carry `text` instead, while a given null is refused. `metadata` is optional,
// but `patch` in "vector_update_metadata" is required. The `filter` of "vector_delete_by_filter"
// is required too, unlike the optional one in the queries, so a body without it fails to read
// instead of matching everything; clearing a collection has its own tag, "vector_delete_all".
MORVEX_DESCRIBED_COMMAND_IN(
    vector_write_commands, VectorUpsert, "vector_upsert",
    command<R>(kName, MORVEX_VECTOR_SCOPE(R), inherited<R>("collection", &R::collection), inherited<R>("key", &R::key),
               inherited<R, vb::ComponentsKind>("vector", &R::vector, vb::kVectorDefaultedList),
               MORVEX_OPTIONAL(text),
               cj::field<cj::OptionalKind<vb::HeldJsonKind>>("metadata", &R::metadata, cj::optional_member)))
MORVEX_DESCRIBED_COMMAND_IN(vector_write_commands, VectorUpdateMetadata, "vector_update_metadata",
                            command<R>(kName, MORVEX_VECTOR_SCOPE(R), inherited<R>("collection", &R::collection),
                                       inherited<R>("key", &R::key),
                                       inherited<R, vb::HeldJsonKind>("patch", &R::patch)))
MORVEX_DESCRIBED_COMMAND_IN(vector_write_commands, VectorUpdateEmbedding, "vector_update_embedding",
                            command<R>(kName, MORVEX_VECTOR_SCOPE(R), inherited<R>("collection", &R::collection),
                                       inherited<R>("key", &R::key),
                                       inherited<R, vb::ComponentsKind>("vector", &R::vector, vb::kVectorDefaultedList),
                                       MORVEX_OPTIONAL(text)))
MORVEX_DESCRIBED_COMMAND_IN(vector_write_commands, VectorDelete, "vector_delete",
                            command<R>(kName, MORVEX_VECTOR_SCOPE(R), inherited<R>("collection", &R::collection),
                                       inherited<R>("key", &R::key)))
MORVEX_DESCRIBED_COMMAND_IN(vector_write_commands, VectorDeleteByFilter, "vector_delete_by_filter",
                            command<R>(kName, MORVEX_VECTOR_SCOPE(R), inherited<R>("collection", &R::collection),
                                       inherited<R, vb::FilterKind>("filter", &R::filter)))
MORVEX_DESCRIBED_COMMAND_IN(vector_write_commands, VectorDeleteAll, "vector_delete_all",
                            command<R>(kName, MORVEX_VECTOR_SCOPE(R), inherited<R>("collection", &R::collection)))

}  // namespace morvex::executor::types::vector_commands
