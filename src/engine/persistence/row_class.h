// Where engine rows live in storage. RowTag is the one-letter family tag in
// every data-model row key; RowClass is the storage placement of a family,
// and each class maps to the one-byte storage space id that storage writes
// into every physical key of the row, so the mapping is an on-disk format.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "storage/api/storage_row.h"

namespace morvex::engine::persistence {

enum class RowTag : uint8_t {
  Kv = 'k',
  JsonDocument = 'j',
  JsonIndexDefinition = 'm',
  JsonIndexEntry = 'i',
  VectorCollection = 'c',
  Vector = 'v',
  Event = 'e',
  EventMetadata = 'E',
  EventTypeIndex = 't',
  GraphMetadata = 'g',
  GraphNode = 'n',
  GraphEdge = 'o',
  GraphReverseEdge = 'r',
  GraphBinding = 'b',
  GraphOntology = 'y',
  GraphTypeIndex = 'T',
};

// Every tag, in the order a space deletion visits the families.
inline constexpr std::array<RowTag, 16> kRowTagsInDeletionOrder = {
    RowTag::Kv,           RowTag::JsonDocument,  RowTag::JsonIndexDefinition, RowTag::JsonIndexEntry,
    RowTag::VectorCollection, RowTag::Vector,  RowTag::Event,               RowTag::EventMetadata,
    RowTag::EventTypeIndex, RowTag::GraphMetadata, RowTag::GraphNode,       RowTag::GraphEdge,
    RowTag::GraphReverseEdge, RowTag::GraphBinding, RowTag::GraphOntology,  RowTag::GraphTypeIndex,
};

enum class RowClass : uint8_t {
  Kv,
  JsonDocument,
  JsonIndex,
  VectorCollection,
  Vector,
  Event,
  EventMetadata,
  EventTypeIndex,
  GraphMetadata,
  GraphNode,
  GraphEdge,
  GraphReverseEdge,
  GraphBinding,
  GraphOntology,
  GraphTypeIndex,
  BranchControl,
  SpaceControl,
  Registry,
  Identity,
};
inline constexpr size_t kRowClassCount = 19;

// The member name ("GraphTypeIndex").
std::string_view name(RowClass row_class);

// The storage space of the class; always an engine-owned id (>= 0x20).
storage::StorageSpaceId storage_space_id(RowClass row_class);

// The class rows of a tag are stored under.
RowClass row_class(RowTag tag);

// The tag whose byte this is; none for any other byte.
std::optional<RowTag> row_tag_from_byte(uint8_t byte);

}  // namespace morvex::engine::persistence
