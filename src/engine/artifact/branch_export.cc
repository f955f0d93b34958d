// export_branch: one SpaceExport per space walks the five data models through
// their public services in pages of 1024 at the latest version, each section
// in its own SectionEncoder, while keeping the largest record timestamp.
// Every paged listing follows its page's cursor; a listing that reports more
// without a cursor ends its walk rather than re-reading the same page.
#include "engine/artifact/branch_export.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <utility>

#include "core/json/json_content.h"
#include "core/json/json_writer.h"
#include "core/saturating.h"
#include "engine/artifact/section_encoder.h"
#include "engine/data/graph/graph_edge_data.h"
#include "engine/data/graph/graph_node_data.h"
#include "engine/data/graph/graph_ontology.h"
#include "engine/data/json/json_path.h"
#include "engine/data/read_selector.h"

namespace morvex::engine::artifact {

namespace branch_export {

using diagnostics::EngineResult;
using data::kv::ProductSpace;

constexpr uint64_t kPageSize = 1024;

std::vector<uint8_t> owned_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The ontology as an artifact carries it: its JSON value without the row's
// own "version" and "timestamp", keys in ascending order.
std::string ontology_text(const data::graph::GraphOntology& ontology) {
  nlohmann::json value = core::json::to_value_tree(data::graph::graph_ontology_to_json(ontology));
  if (value.is_object()) {
    value.erase("version");
    value.erase("timestamp");
  }
  return core::json::to_compact_text(value);
}

// A listed collection's configuration passed these checks when it was
// stored; a row damaged since then fails here like any other read.
EngineResult<std::string> vector_config_text(const data::vector::VectorCollectionInfo& info) {
  MORVEX_ASSIGN_OR_RETURN(auto config, data::vector::VectorConfig::create(info.dimension, info.metric));
  if (info.embedding_model) config = config.with_embedding_model(*info.embedding_model);
  std::string out;
  core::json::JsonWriter writer(out);
  data::vector::write_vector_config(writer, config);
  return out;
}

// The sections of one space, appended to the artifact's list in the fixed
// model order. Lives for one space of one export call.
class SpaceExport {
 public:
  SpaceExport(api::Database& database, const branch::BranchName& branch, const ProductSpace& space,
              std::vector<ArtifactSection>& sections, std::optional<uint64_t>& max_timestamp)
      : database_(database), branch_(branch), space_(space), sections_(sections), max_timestamp_(max_timestamp) {}

  EngineResult<void> run() {
    MORVEX_TRY(kv());
    MORVEX_TRY(json());
    MORVEX_TRY(events());
    MORVEX_TRY(vectors());
    return graphs();
  }

 private:
  void note(uint64_t timestamp) {
    if (!max_timestamp_ || *max_timestamp_ < timestamp) max_timestamp_ = timestamp;
  }

  EngineResult<void> finish(SectionEncoder encoder, ArtifactSectionKind kind,
                            std::optional<std::string> qualifier = std::nullopt) {
    return std::move(encoder).finish(space_, kind, std::move(qualifier), sections_);
  }

  // Each scan restarts just after the previous page's last key: that key plus
  // 0x00 is the smallest key above it, and the start is inclusive.
  EngineResult<void> kv() {
    MORVEX_ASSIGN_OR_RETURN(auto service, database_.kv(branch_, space_));
    SectionEncoder encoder;
    std::optional<data::kv::KvKey> start;
    while (true) {
      MORVEX_ASSIGN_OR_RETURN(auto rows, service.scan_range(start, std::nullopt, kPageSize));
      if (!rows.empty()) {
        std::vector<uint8_t> next = rows.back().key.bytes();
        next.push_back(0x00);
        MORVEX_ASSIGN_OR_RETURN(start, data::kv::KvKey::create(std::move(next)));
      }
      for (const auto& row : rows) {
        encoder.kv(row.key.bytes(), row.value, row.timestamp.get());
        note(row.timestamp.get());
      }
      if (rows.size() < kPageSize) break;
    }
    return finish(std::move(encoder), ArtifactSectionKind::kv);
  }

  EngineResult<void> json() {
    MORVEX_ASSIGN_OR_RETURN(auto service, database_.json(branch_, space_));
    SectionEncoder encoder;
    const auto root = data::json::JsonPath::root();
    std::optional<data::json::JsonDocumentId> cursor;
    while (true) {
      MORVEX_ASSIGN_OR_RETURN(auto page,
                              service.reads().list_with_selector(std::nullopt, cursor, kPageSize, data::read_latest()));
      for (const auto& id : page.items) {
        MORVEX_ASSIGN_OR_RETURN(auto document, service.reads().get_versioned(id, root));
        // Deleted since the listing: nothing left to carry.
        if (!document) continue;
        const std::string text = core::json::to_compact_text(document->value.tree());
        encoder.json(id.as_str(), text_bytes(text), document->timestamp.get());
        note(document->timestamp.get());
      }
      if (!page.has_more || !page.cursor) break;
      cursor = std::move(page.cursor);
    }
    return finish(std::move(encoder), ArtifactSectionKind::json);
  }

  // Records carry each event's own timestamp, not its commit's.
  EngineResult<void> events() {
    MORVEX_ASSIGN_OR_RETURN(auto service, database_.events(branch_, space_));
    SectionEncoder encoder;
    uint64_t start = 0;
    while (true) {
      MORVEX_ASSIGN_OR_RETURN(auto page, service.range(start, std::nullopt, kPageSize, false, std::nullopt));
      for (const auto& versioned : page.events) {
        const auto& event = versioned.event;
        const std::string payload = core::json::to_compact_text(event.payload.value());
        encoder.event(event.sequence, event.event_type.as_str(), text_bytes(payload), event.timestamp);
        note(event.timestamp);
      }
      if (!page.has_more || !page.next_cursor) break;
      start = core::saturating_add(*page.next_cursor, 1);
    }
    return finish(std::move(encoder), ArtifactSectionKind::event);
  }

  EngineResult<void> vectors() {
    MORVEX_ASSIGN_OR_RETURN(auto service, database_.vector(branch_, space_));
    MORVEX_ASSIGN_OR_RETURN(auto collections, service.collections().list_collections());
    std::stable_sort(collections.begin(), collections.end(),
                     [](const auto& a, const auto& b) { return a.name.as_str() < b.name.as_str(); });
    for (const auto& info : collections) {
      MORVEX_ASSIGN_OR_RETURN(const std::string config, vector_config_text(info));
      SectionEncoder encoder;
      encoder.vector_collection(text_bytes(config), info.timestamp.get());
      note(info.timestamp.get());
      std::optional<data::vector::VectorKey> cursor;
      while (true) {
        MORVEX_ASSIGN_OR_RETURN(auto page, service.scans().list_keys_with_selector(info.name, std::nullopt, cursor,
                                                                                   kPageSize, data::read_latest()));
        for (const auto& key : page.keys) {
          MORVEX_ASSIGN_OR_RETURN(auto found, service.reads().get_versioned(info.name, key));
          if (!found) continue;
          std::optional<std::vector<uint8_t>> metadata;
          if (found->entry.metadata) {
            metadata = owned_bytes(core::json::to_compact_text(found->entry.metadata->value()));
          }
          encoder.vector(key.as_str(), found->entry.embedding, metadata, found->timestamp.get());
          note(found->timestamp.get());
        }
        if (!page.has_more || !page.next_cursor) break;
        cursor = std::move(page.next_cursor);
      }
      MORVEX_TRY(finish(std::move(encoder), ArtifactSectionKind::vector, info.name.as_str()));
    }
    return {};
  }

  EngineResult<void> graphs() {
    MORVEX_ASSIGN_OR_RETURN(auto service, database_.graph(branch_, space_));
    std::vector<data::graph::GraphName> names;
    std::optional<data::graph::GraphName> cursor;
    while (true) {
      MORVEX_ASSIGN_OR_RETURN(auto page, service.catalog().list_graphs_with_selector(cursor, kPageSize, data::read_latest()));
      names.insert(names.end(), page.names.begin(), page.names.end());
      if (!page.has_more || !page.next_cursor) break;
      cursor = std::move(page.next_cursor);
    }
    std::stable_sort(names.begin(), names.end(),
                     [](const auto& a, const auto& b) { return a.as_str() < b.as_str(); });
    for (const auto& name : names) MORVEX_TRY(graph(service, name));
    return {};
  }

  // The header, then every node followed by its outgoing edges, so each edge
  // comes once, right after its source.
  EngineResult<void> graph(const data::graph::GraphService& service, const data::graph::GraphName& name) {
    SectionEncoder encoder;
    MORVEX_ASSIGN_OR_RETURN(auto ontology, service.ontologies().ontology_with_selector(name, data::read_latest()));
    std::optional<std::vector<uint8_t>> header;
    if (ontology) header = owned_bytes(ontology_text(*ontology));
    encoder.graph(header);
    std::optional<std::string> node_cursor;
    while (true) {
      MORVEX_ASSIGN_OR_RETURN(auto page, service.nodes().list_nodes_with_selector(name, std::nullopt, node_cursor, kPageSize,
                                                                          data::read_latest()));
      for (const auto& node : page.nodes) {
        std::string body;
        data::graph::write_graph_node_data_json(body, node.data);
        encoder.graph_node(node.node_id.as_str(), text_bytes(body), node.timestamp);
        note(node.timestamp);
        MORVEX_TRY(outgoing_edges(service, name, node.node_id, encoder));
      }
      if (!page.has_more || !page.next_cursor) break;
      node_cursor = std::move(page.next_cursor);
    }
    return finish(std::move(encoder), ArtifactSectionKind::graph, name.as_str());
  }

  EngineResult<void> outgoing_edges(const data::graph::GraphService& service, const data::graph::GraphName& name,
                                    const data::graph::GraphNodeId& node, SectionEncoder& encoder) {
    std::optional<std::string> cursor;
    while (true) {
      MORVEX_ASSIGN_OR_RETURN(auto page,
                              service.edges().neighbors_with_selector(name, node, data::graph::GraphDirection::Outgoing,
                                                              std::nullopt, cursor, kPageSize, data::read_latest()));
      for (const auto& neighbor : page.neighbors) {
        const auto& edge = neighbor.edge;
        std::string body;
        data::graph::write_graph_edge_data_json(body, edge.data);
        encoder.graph_edge(edge.source.as_str(), edge.edge_type.as_str(), edge.destination.as_str(), text_bytes(body),
                           edge.timestamp);
        note(edge.timestamp);
      }
      if (!page.has_more || !page.next_cursor) break;
      cursor = std::move(page.next_cursor);
    }
    return {};
  }

  api::Database& database_;
  const branch::BranchName& branch_;
  const ProductSpace& space_;
  std::vector<ArtifactSection>& sections_;
  std::optional<uint64_t>& max_timestamp_;
};

}  // namespace branch_export

diagnostics::EngineResult<BranchArtifact> export_branch(api::Database& database, const branch::BranchName& branch) {
  MORVEX_ASSIGN_OR_RETURN(auto spaces_service, database.spaces(branch));
  MORVEX_ASSIGN_OR_RETURN(auto spaces, spaces_service.list());
  std::stable_sort(spaces.begin(), spaces.end(),
                   [](const auto& a, const auto& b) { return a.as_str() < b.as_str(); });
  BranchArtifact artifact{branch, std::move(spaces), {}, std::nullopt};
  for (const auto& space : artifact.spaces) {
    branch_export::SpaceExport part(database, branch, space, artifact.sections, artifact.max_row_timestamp);
    MORVEX_TRY(part.run());
  }
  return artifact;
}

}  // namespace morvex::engine::artifact
