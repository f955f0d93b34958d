#include "executor/types/vector_commands/vector_collection_commands.h"

#include "executor/types/vector_commands/vector_command_kinds.h"

namespace morvex::executor::types::vector_commands {

namespace cj = core::json;
namespace vb = vector_body;

namespace vector_collection_commands {

using core::json::command;
using vector_body::inherited;
using vector_body::optional_member;

constexpr auto kCreateCollection = command<VectorCreateCollection>(
    "variant Command::VectorCreateCollection", MORVEX_VECTOR_SCOPE(VectorCreateCollection),
    inherited<VectorCreateCollection>("collection", &VectorCreateCollection::collection),
    inherited<VectorCreateCollection>("dimension", &VectorCreateCollection::dimension),
    inherited<VectorCreateCollection, vb::MetricKind>("metric", &VectorCreateCollection::metric),
    optional_member<VectorCreateCollection>("embedding_model", &VectorCreateCollection::embedding_model));
constexpr auto kDeleteCollection = command<VectorDeleteCollection>(
    "variant Command::VectorDeleteCollection", MORVEX_VECTOR_SCOPE(VectorDeleteCollection),
    inherited<VectorDeleteCollection>("collection", &VectorDeleteCollection::collection),
    core::json::force_field(&VectorDeleteCollection::force));
constexpr auto kListCollections =
    command<VectorListCollections>("variant Command::VectorListCollections", MORVEX_VECTOR_SCOPE(VectorListCollections));
constexpr auto kCollectionStats =
    command<VectorCollectionStats>("variant Command::VectorCollectionStats", MORVEX_VECTOR_SCOPE(VectorCollectionStats),
                                   inherited<VectorCollectionStats>("collection", &VectorCollectionStats::collection));
constexpr auto kSetEmbeddingModel = command<VectorSetEmbeddingModel>(
    "variant Command::VectorSetEmbeddingModel", MORVEX_VECTOR_SCOPE(VectorSetEmbeddingModel),
    inherited<VectorSetEmbeddingModel>("collection", &VectorSetEmbeddingModel::collection),
    inherited<VectorSetEmbeddingModel>("model", &VectorSetEmbeddingModel::model));

}  // namespace vector_collection_commands

MORVEX_COMMAND_CODECS(VectorCreateCollection, vector_collection_commands::kCreateCollection, "vector_create_collection")
MORVEX_COMMAND_CODECS(VectorDeleteCollection, vector_collection_commands::kDeleteCollection, "vector_delete_collection")
MORVEX_COMMAND_CODECS(VectorListCollections, vector_collection_commands::kListCollections, "vector_list_collections")
MORVEX_COMMAND_CODECS(VectorCollectionStats, vector_collection_commands::kCollectionStats, "vector_collection_stats")
MORVEX_COMMAND_CODECS(VectorSetEmbeddingModel, vector_collection_commands::kSetEmbeddingModel, "vector_set_embedding_model")

}  // namespace morvex::executor::types::vector_commands
