#include "executor/types/vector_commands/vector_write_commands.h"

#include "executor/types/vector_commands/vector_command_kinds.h"

namespace morvex::executor::types::vector_commands {

namespace cj = core::json;
namespace vb = vector_body;

namespace vector_write_commands {

using common::described_command::command;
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

MORVEX_DESCRIBED_COMMAND_CODECS(VectorUpsert, read_vector_upsert, "vector_upsert", vector_write_commands::kUpsert)
MORVEX_DESCRIBED_COMMAND_CODECS(VectorUpdateMetadata, read_vector_update_metadata, "vector_update_metadata", vector_write_commands::kUpdateMetadata)
MORVEX_DESCRIBED_COMMAND_CODECS(VectorUpdateEmbedding, read_vector_update_embedding, "vector_update_embedding", vector_write_commands::kUpdateEmbedding)
MORVEX_DESCRIBED_COMMAND_CODECS(VectorDelete, read_vector_delete, "vector_delete", vector_write_commands::kDelete)
MORVEX_DESCRIBED_COMMAND_CODECS(VectorDeleteByFilter, read_vector_delete_by_filter, "vector_delete_by_filter", vector_write_commands::kDeleteByFilter)
MORVEX_DESCRIBED_COMMAND_CODECS(VectorDeleteAll, read_vector_delete_all, "vector_delete_all", vector_write_commands::kDeleteAll)

}  // namespace morvex::executor::types::vector_commands
