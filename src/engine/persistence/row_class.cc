/*
 * Translates between the tag byte of a row key, the row class and the storage space id. One
 * constant table, indexed by class, answers both the name and the id, while a switch takes a tag
 * to its class. A byte from a stored key thus reaches its space through row_tag_from_byte,
 * row_class and storage_space_id in turn.
 */
#include "engine/persistence/row_class.h"

namespace morvex::engine::persistence {

namespace {

// An entry's position stands for its class, so a new class needs an enumerator, a larger
// kRowClassCount and an entry at the same place. Too few entries would still compile, leaving the
// last classes with an empty name and id 0.
struct ClassInfo {
  std::string_view name;
  uint8_t space_id;
};

// Indexed by RowClass. The ids are part of every stored physical key: never
// renumber them.
constexpr std::array<ClassInfo, kRowClassCount> kClasses = {{
    {"Kv", 0x20},
    {"JsonDocument", 0x22},
    {"JsonIndex", 0x24},
    {"VectorCollection", 0x26},
    {"Vector", 0x28},
    {"Event", 0x2A},
    {"EventMetadata", 0x2C},
    {"EventTypeIndex", 0x2E},
    {"GraphMetadata", 0x36},
    {"GraphNode", 0x38},
    {"GraphEdge", 0x3A},
    {"GraphReverseEdge", 0x3C},
    {"GraphBinding", 0x3E},
    {"GraphOntology", 0x46},
    {"GraphTypeIndex", 0x43},
    {"BranchControl", 0x30},
    {"SpaceControl", 0x31},
    {"Registry", 0x32},
    {"Identity", 0x34},
}};

}  // namespace

std::string_view name(RowClass row_class) { return kClasses[static_cast<size_t>(row_class)].name; }

// The lookup is unchecked, so the argument must be a declared enumerator: GraphNode is 9 and reads
// the tenth entry, 0x38.
storage::StorageSpaceId storage_space_id(RowClass row_class) {
  return storage::StorageSpaceId(kClasses[static_cast<size_t>(row_class)].space_id);
}

RowClass row_class(RowTag tag) {
  switch (tag) {
    case RowTag::Kv: return RowClass::Kv;
    case RowTag::JsonDocument: return RowClass::JsonDocument;
    // Definitions and entries share one storage space; their keys stay apart there by the tag
    // byte, 'm' against 'i'.
    case RowTag::JsonIndexDefinition:
    case RowTag::JsonIndexEntry: return RowClass::JsonIndex;
    case RowTag::VectorCollection: return RowClass::VectorCollection;
    case RowTag::Vector: return RowClass::Vector;
    case RowTag::Event: return RowClass::Event;
    case RowTag::EventMetadata: return RowClass::EventMetadata;
    case RowTag::EventTypeIndex: return RowClass::EventTypeIndex;
    case RowTag::GraphMetadata: return RowClass::GraphMetadata;
    case RowTag::GraphNode: return RowClass::GraphNode;
    case RowTag::GraphEdge: return RowClass::GraphEdge;
    case RowTag::GraphReverseEdge: return RowClass::GraphReverseEdge;
    case RowTag::GraphBinding: return RowClass::GraphBinding;
    case RowTag::GraphOntology: return RowClass::GraphOntology;
    case RowTag::GraphTypeIndex: return RowClass::GraphTypeIndex;
  }
  return RowClass::Kv;  // unreachable: every tag is handled above
}

std::optional<RowTag> row_tag_from_byte(uint8_t byte) {
  // Only tags listed in this array are recognised, so a tag left out of it would read as unknown.
  // The byte 0x6B ('k') gives Kv, while 'x' gives none.
  for (RowTag tag : kRowTagsInDeletionOrder)
    if (static_cast<uint8_t>(tag) == byte) return tag;
  return std::nullopt;
}

}  // namespace morvex::engine::persistence
