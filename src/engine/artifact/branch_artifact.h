// One branch's content as it travels between the dataset hub and the engine:
// the branch, its spaces and sections of binary records, one section per data
// model of a space. The section payload format is read by ArtifactRecordIter
// and written by SectionEncoder; this header holds only the shapes they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/branch/branch_name.h"
#include "engine/data/kv/product_space.h"

namespace morvex::engine::artifact {

// The byte that says which data model a section's payload holds.
enum class ArtifactSectionKind : uint8_t { kv = 0, json = 1, event = 2, vector = 3, graph = 4 };

// "kv", "json", "event", "vector", "graph": how a bundle lists a section's model.
std::string_view name(ArtifactSectionKind kind);

struct ArtifactSection {
  data::kv::ProductSpace space;
  ArtifactSectionKind kind = ArtifactSectionKind::kv;
  // The collection name of a vector section, the graph name of a graph section.
  std::optional<std::string> qualifier;
  // As the writer counted; the decoder never relies on it.
  uint64_t record_count = 0;
  std::vector<uint8_t> payload;
  bool operator==(const ArtifactSection&) const = default;
};

struct BranchArtifact {
  branch::BranchName name;
  std::vector<data::kv::ProductSpace> spaces;
  std::vector<ArtifactSection> sections;
  // The largest record timestamp of the sections, when any record has one.
  std::optional<uint64_t> max_row_timestamp;
};

// Names and JSON bodies travel as raw bytes in the payloads.
inline std::span<const uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}
inline std::string_view bytes_text(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// What an import reports per artifact, read from the artifact itself rather
// than counted while replaying.
struct ArtifactImportCount {
  size_t section_count = 0;
  // The sum of the sections' record_count.
  uint64_t record_count = 0;
  bool operator==(const ArtifactImportCount&) const = default;
};

// One decoded record; every field owns its bytes. JSON bodies stay unparsed.
struct ArtifactRecord {
  struct Kv {
    std::vector<uint8_t> key;
    std::vector<uint8_t> value;
    uint64_t timestamp = 0;
    bool operator==(const Kv&) const = default;
  };
  struct Json {
    std::string document_id;
    std::vector<uint8_t> document;
    uint64_t timestamp = 0;
    bool operator==(const Json&) const = default;
  };
  struct Event {
    uint64_t sequence = 0;
    std::string event_type;
    std::vector<uint8_t> payload;
    uint64_t timestamp = 0;
    bool operator==(const Event&) const = default;
  };
  struct VectorCollection {
    std::vector<uint8_t> config;
    uint64_t timestamp = 0;
    bool operator==(const VectorCollection&) const = default;
  };
  struct Vector {
    std::string key;
    std::vector<float> embedding;
    std::optional<std::vector<uint8_t>> metadata;
    uint64_t timestamp = 0;
    // Bitwise, so a NaN element still compares equal to itself.
    bool operator==(const Vector& other) const;
  };
  struct Graph {
    std::optional<std::vector<uint8_t>> ontology;
    bool operator==(const Graph&) const = default;
  };
  struct GraphNode {
    std::string node_id;
    std::vector<uint8_t> body;
    uint64_t timestamp = 0;
    bool operator==(const GraphNode&) const = default;
  };
  struct GraphEdge {
    std::string source;
    std::string edge_type;
    std::string target;
    std::vector<uint8_t> body;
    uint64_t timestamp = 0;
    bool operator==(const GraphEdge&) const = default;
  };

  // The alternative's index is the record kind the import's schedule switches on.
  std::variant<Kv, Json, Event, VectorCollection, Vector, Graph, GraphNode, GraphEdge> value;
  bool operator==(const ArtifactRecord&) const = default;
};

}  // namespace morvex::engine::artifact
