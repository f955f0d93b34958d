// One unit of artifact replay: what a decoded record (or a run of KV records
// sharing a timestamp) asks the data-model services to write, the commit
// timestamp its commits carry, and its place in the schedule. Items own their
// bytes; only the section's names are copied into them, so the artifacts stay
// untouched while their schedules live.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/data/kv/product_space.h"

namespace morvex::engine::artifact {

struct WorkItemKind {
  struct KvBatch {
    data::kv::ProductSpace space;
    // (key, value) in record order; one commit however many.
    std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> entries;
  };
  struct JsonDocument {
    data::kv::ProductSpace space;
    std::string document_id;
    std::vector<uint8_t> document;
  };
  struct Event {
    data::kv::ProductSpace space;
    std::string event_type;
    std::vector<uint8_t> payload;
    uint64_t sequence = 0;
    uint64_t event_timestamp = 0;
  };
  struct VectorCollection {
    data::kv::ProductSpace space;
    std::string collection;
    std::vector<uint8_t> config;
  };
  struct Vector {
    data::kv::ProductSpace space;
    std::string collection;
    std::string key;
    std::vector<float> embedding;
    std::optional<std::vector<uint8_t>> metadata;
  };
  struct Graph {
    data::kv::ProductSpace space;
    std::string graph;
    std::optional<std::vector<uint8_t>> ontology;
  };
  struct GraphNode {
    data::kv::ProductSpace space;
    std::string graph;
    std::string node_id;
    std::vector<uint8_t> body;
  };
  struct GraphEdge {
    data::kv::ProductSpace space;
    std::string graph;
    std::string source;
    std::string edge_type;
    std::string target;
    std::vector<uint8_t> body;
  };
  // The alternative's index is the kind's tag.
  std::variant<KvBatch, JsonDocument, Event, VectorCollection, Vector, Graph, GraphNode, GraphEdge> value;
};

struct WorkItem {
  WorkItemKind kind;
  // Microseconds since the Unix epoch; the first sort key.
  uint64_t commit_timestamp = 0;
  // The source section's position in its artifact.
  size_t section_index = 0;
  // The source record's position in its section; -1 for a graph's own item.
  int64_t ordinal = 0;
};

}  // namespace morvex::engine::artifact
