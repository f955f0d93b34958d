#include "executor/types/vector_commands/vector_write_commands.h"

#include "executor/types/vector_commands/vector_command_kinds.h"

namespace morvex::executor::types::vector_commands {

namespace cj = core::json;
namespace vb = vector_body;

namespace vector_write_commands {

using core::json::command;
using vector_body::inherited;
using vector_body::optional_member;

constexpr auto kUpsert = command<VectorUpsert>(
    "variant Command::VectorUpsert", MORVEX_VECTOR_SCOPE(VectorUpsert),
    inherited<VectorUpsert>("collection", &VectorUpsert::collection), inherited<VectorUpsert>("key", &VectorUpsert::key),
    inherited<VectorUpsert, vb::ComponentsKind>("vector", &VectorUpsert::vector, vb::kVectorDefaultedList),
    optional_member<VectorUpsert>("text", &VectorUpsert::text),
    optional_member<VectorUpsert, cj::OptionalKind<vb::HeldJsonKind>>("metadata", &VectorUpsert::metadata));
constexpr auto kUpdateMetadata = command<VectorUpdateMetadata>(
    "variant Command::VectorUpdateMetadata", MORVEX_VECTOR_SCOPE(VectorUpdateMetadata),
    inherited<VectorUpdateMetadata>("collection", &VectorUpdateMetadata::collection),
    inherited<VectorUpdateMetadata>("key", &VectorUpdateMetadata::key),
    inherited<VectorUpdateMetadata, vb::HeldJsonKind>("patch", &VectorUpdateMetadata::patch));
constexpr auto kUpdateEmbedding = command<VectorUpdateEmbedding>(
    "variant Command::VectorUpdateEmbedding", MORVEX_VECTOR_SCOPE(VectorUpdateEmbedding),
    inherited<VectorUpdateEmbedding>("collection", &VectorUpdateEmbedding::collection),
    inherited<VectorUpdateEmbedding>("key", &VectorUpdateEmbedding::key),
    inherited<VectorUpdateEmbedding, vb::ComponentsKind>("vector", &VectorUpdateEmbedding::vector,
                                                         vb::kVectorDefaultedList),
    optional_member<VectorUpdateEmbedding>("text", &VectorUpdateEmbedding::text));
constexpr auto kDelete = command<VectorDelete>(
    "variant Command::VectorDelete", MORVEX_VECTOR_SCOPE(VectorDelete),
    inherited<VectorDelete>("collection", &VectorDelete::collection), inherited<VectorDelete>("key", &VectorDelete::key));
constexpr auto kDeleteByFilter = command<VectorDeleteByFilter>(
    "variant Command::VectorDeleteByFilter", MORVEX_VECTOR_SCOPE(VectorDeleteByFilter),
    inherited<VectorDeleteByFilter>("collection", &VectorDeleteByFilter::collection),
    inherited<VectorDeleteByFilter, vb::FilterKind>("filter", &VectorDeleteByFilter::filter));
constexpr auto kDeleteAll =
    command<VectorDeleteAll>("variant Command::VectorDeleteAll", MORVEX_VECTOR_SCOPE(VectorDeleteAll),
                             inherited<VectorDeleteAll>("collection", &VectorDeleteAll::collection));

}  // namespace vector_write_commands

MORVEX_COMMAND_CODECS(VectorUpsert, vector_write_commands::kUpsert, "vector_upsert")
MORVEX_COMMAND_CODECS(VectorUpdateMetadata, vector_write_commands::kUpdateMetadata, "vector_update_metadata")
MORVEX_COMMAND_CODECS(VectorUpdateEmbedding, vector_write_commands::kUpdateEmbedding, "vector_update_embedding")
MORVEX_COMMAND_CODECS(VectorDelete, vector_write_commands::kDelete, "vector_delete")
MORVEX_COMMAND_CODECS(VectorDeleteByFilter, vector_write_commands::kDeleteByFilter, "vector_delete_by_filter")
MORVEX_COMMAND_CODECS(VectorDeleteAll, vector_write_commands::kDeleteAll, "vector_delete_all")

}  // namespace morvex::executor::types::vector_commands
