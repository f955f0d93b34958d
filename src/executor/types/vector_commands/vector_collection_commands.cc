/*
 * Describes the bodies of the five collection commands, each as a tag, the `branch` and `space`
 * fields, and then whatever that command adds. Most fields take their kind from the member's type;
 * the metric names its kind explicitly because it is written by name, and `force` comes from a
 * field helper of the JSON frame. Listing collections adds nothing beyond the scope.
 */
#include "executor/types/vector_commands/vector_collection_commands.h"

#include "executor/types/vector_commands/vector_command_kinds.h"

namespace morvex::executor::types::vector_commands {

namespace cj = core::json;
namespace vb = vector_body;

namespace vector_collection_commands {

using core::json::command;
using vector_body::inherited;

}  // namespace vector_collection_commands

// The order of the fields fixes their positions: `branch` and `space` are 0 and 1, so here
// `collection` is 2, `dimension` 3, `metric` 4 and `embedding_model` 5. Inserting a field before
// the end would shift the later ones. `metric` carries no defaulted or optional rule, so the
// cosine initializer in the record does not make it a field that may be left out.
MORVEX_DESCRIBED_COMMAND_IN(vector_collection_commands, VectorCreateCollection, "vector_create_collection",
                            command<R>(kName, MORVEX_VECTOR_SCOPE(R), inherited<R>("collection", &R::collection),
                                       inherited<R>("dimension", &R::dimension),
                                       inherited<R, vb::MetricKind>("metric", &R::metric),
                                       MORVEX_OPTIONAL(embedding_model)))
MORVEX_DESCRIBED_COMMAND_IN(vector_collection_commands, VectorDeleteCollection, "vector_delete_collection",
                            command<R>(kName, MORVEX_VECTOR_SCOPE(R), inherited<R>("collection", &R::collection),
                                       core::json::force_field(&R::force)))
MORVEX_DESCRIBED_COMMAND_IN(vector_collection_commands, VectorListCollections, "vector_list_collections",
                            command<R>(kName, MORVEX_VECTOR_SCOPE(R)))
MORVEX_DESCRIBED_COMMAND_IN(vector_collection_commands, VectorCollectionStats, "vector_collection_stats",
                            command<R>(kName, MORVEX_VECTOR_SCOPE(R), inherited<R>("collection", &R::collection)))
MORVEX_DESCRIBED_COMMAND_IN(vector_collection_commands, VectorSetEmbeddingModel, "vector_set_embedding_model",
                            command<R>(kName, MORVEX_VECTOR_SCOPE(R), inherited<R>("collection", &R::collection),
                                       inherited<R>("model", &R::model)))

}  // namespace morvex::executor::types::vector_commands
