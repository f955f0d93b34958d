// Replaying one work item: each kind validates its input in the order the
// services would, then makes its one commit (a graph item also replays its
// ontology, artifact_replay_ontology.cc). The replay slot is armed before
// the first commit; when an item fails before that commit came, the slot is
// emptied again so the database's next, unrelated commit keeps its own time.
#include "engine/artifact/artifact_replay.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/json/json_parser.h"
#include "engine/artifact/artifact_record_iter.h"
#include "engine/data/event/event_service.h"
#include "engine/data/graph/graph_edge_data.h"
#include "engine/data/graph/graph_node_data.h"
#include "engine/data/graph/graph_properties.h"
#include "engine/data/json/json_document_id.h"
#include "engine/data/json/json_path.h"
#include "engine/data/json/json_value.h"
#include "engine/data/kv/kv_key.h"
#include "engine/data/vector/vector_config.h"

namespace morvex::engine::artifact {

namespace artifact_replay {

using diagnostics::EngineError;
using diagnostics::EngineResult;
namespace graph = data::graph;
namespace vector = data::vector;

// The exported configuration's metric; a string naming no metric is refused,
// any other value means cosine.
EngineResult<vector::VectorDistanceMetric> config_metric(const nlohmann::json& config) {
  // On a value that is no object, find returns end(), so a configuration that is an array or a
  // scalar also falls back to cosine here.
  auto it = config.find("metric");
  if (it == config.end() || !it->is_string()) return vector::VectorDistanceMetric::Cosine;
  const auto& text = it->get_ref<const std::string&>();
  for (auto metric : {vector::VectorDistanceMetric::Cosine, vector::VectorDistanceMetric::Euclidean,
                      vector::VectorDistanceMetric::DotProduct}) {
    // The comparison is exact, so a spelling that differs in case from a metric's name is refused
    // below.
    if (text == vector::name(metric)) return metric;
  }
  return std::unexpected(payload_corruption("unknown vector metric `" + text + "`"));
}

// Only an unsigned integer is a dimension; 0 (refused by the configuration) otherwise.
uint64_t config_dimension(const nlohmann::json& config) {
  auto it = config.find("dimension");
  // A dimension of 384 stored as an unsigned integer passes; 384.0, "384" and -384 all give 0.
  if (it == config.end() || !it->is_number_unsigned()) return 0;
  return it->get<uint64_t>();
}

// The visitor for a work item, with one overload per kind. Overloads take the item by mutable
// reference and move fields out of it, so an item can be replayed only once. The members refer to
// the caller's database and branch, so the visitor must not outlive them.
class ItemReplay {
 public:
  ItemReplay(api::Database& database, const branch::BranchName& branch, uint64_t commit_timestamp)
      : database_(database), branch_(branch), commit_timestamp_(commit_timestamp) {}

  // Every key is checked before the service is even opened, so one refused key fails the batch
  // with nothing written. The surviving pairs go down in a single put_batch call, which keeps the
  // batch to one commit.
  EngineResult<void> operator()(WorkItemKind::KvBatch& batch) const {
    std::vector<std::pair<data::kv::KvKey, data::kv::KvValue>> pairs;
    pairs.reserve(batch.entries.size());
    for (auto& [key, value] : batch.entries) {
      MORVEX_ASSIGN_OR_RETURN(auto checked, data::kv::KvKey::create(std::move(key)));
      pairs.emplace_back(std::move(checked), std::move(value));
    }
    MORVEX_ASSIGN_OR_RETURN(auto service, database_.kv(branch_, batch.space));
    MORVEX_TRY(service.put_batch(std::move(pairs)));
    return {};
  }

  // The body is parsed before the identifier is checked, so when both are bad the parse error is
  // the one reported. The same holds for the other overloads: the order of the steps decides which
  // error surfaces.
  EngineResult<void> operator()(WorkItemKind::JsonDocument& document) const {
    MORVEX_ASSIGN_OR_RETURN(nlohmann::json value, parse_payload_json(document.document));
    MORVEX_ASSIGN_OR_RETURN(auto service, database_.json(branch_, document.space));
    MORVEX_ASSIGN_OR_RETURN(auto id, data::json::JsonDocumentId::create(std::move(document.document_id)));
    MORVEX_ASSIGN_OR_RETURN(auto checked, data::json::JsonValue::create(std::move(value)));
    // Writing at the root path makes the parsed value the whole document instead of a member
    // inside one.
    MORVEX_TRY(
        service.writes().set_inner(std::move(id), data::json::JsonPath::root(), std::move(checked).take(), true));
    return {};
  }

  EngineResult<void> operator()(WorkItemKind::Event& event) const {
    MORVEX_ASSIGN_OR_RETURN(nlohmann::json value, parse_payload_json(event.payload));
    MORVEX_ASSIGN_OR_RETURN(auto service, database_.events(branch_, event.space));
    MORVEX_ASSIGN_OR_RETURN(uint64_t length, service.len());
    // The carried sequence must equal the current length of the log, because the append below is
    // not given a sequence. With 3 events present only sequence 3 is accepted, and an empty log
    // accepts only 0. Events must therefore be replayed in ascending order, without gaps or
    // repeats.
    if (length != event.sequence) {
      return std::unexpected(EngineError::build(kArtifactPayloadCode, "event sequence gap: expected " + std::to_string(length) +
                                                                  ", artifact carries " +
                                                                  std::to_string(event.sequence)));
    }
    MORVEX_ASSIGN_OR_RETURN(auto type, data::event::EventType::create(std::move(event.event_type)));
    MORVEX_ASSIGN_OR_RETURN(auto payload, data::event::EventPayload::create(std::move(value)));
    std::vector<data::event::ReplayedEvent> events;
    // The event keeps its own timestamp, which is separate from the commit timestamp armed for the
    // item.
    events.push_back(data::event::ReplayedEvent{std::move(type), std::move(payload), event.event_timestamp});
    return service.replay_append(events);
  }

  // The dimension lookup cannot fail, it only yields 0, while the metric lookup can. A
  // configuration with an unknown metric and no dimension is thus reported for its metric, and the
  // dimension is judged later by VectorConfig::create.
  EngineResult<void> operator()(WorkItemKind::VectorCollection& collection) const {
    MORVEX_ASSIGN_OR_RETURN(nlohmann::json config, parse_payload_json(collection.config));
    const uint64_t dimension = config_dimension(config);
    MORVEX_ASSIGN_OR_RETURN(auto metric, config_metric(config));
    MORVEX_ASSIGN_OR_RETURN(auto service, database_.vector(branch_, collection.space));
    MORVEX_ASSIGN_OR_RETURN(auto name, vector::VectorCollectionName::create(std::move(collection.collection)));
    MORVEX_ASSIGN_OR_RETURN(auto checked, vector::VectorConfig::create(dimension, metric));
    MORVEX_TRY(service.collections().create_collection(std::move(name), std::move(checked)));
    return {};
  }

  EngineResult<void> operator()(WorkItemKind::Vector& entry) const {
    std::optional<vector::VectorMetadata> metadata;
    // Absent metadata stays absent through to the upsert. Metadata that is present must parse and
    // pass its own check, and both happen before the service is opened.
    if (entry.metadata) {
      MORVEX_ASSIGN_OR_RETURN(nlohmann::json value, parse_payload_json(*entry.metadata));
      MORVEX_ASSIGN_OR_RETURN(metadata, vector::VectorMetadata::create(std::move(value)));
    }
    MORVEX_ASSIGN_OR_RETURN(auto service, database_.vector(branch_, entry.space));
    MORVEX_ASSIGN_OR_RETURN(auto name, vector::VectorCollectionName::create(std::move(entry.collection)));
    MORVEX_ASSIGN_OR_RETURN(auto key, vector::VectorKey::create(std::move(entry.key)));
    MORVEX_ASSIGN_OR_RETURN(auto embedding, vector::VectorEmbedding::create(std::move(entry.embedding)));
    MORVEX_TRY(service.writes().upsert(std::move(name), std::move(key), std::move(embedding), std::move(metadata)));
    return {};
  }

  // Creating the graph is the first commit and uses the slot armed by replay_item. The ontology
  // adds further commits, so the timestamp is passed along for replay_ontology to arm the slot
  // again before each one. The name is passed without a move because both steps need it.
  EngineResult<void> operator()(WorkItemKind::Graph& item) const {
    MORVEX_ASSIGN_OR_RETURN(auto name, graph::GraphName::create(std::move(item.graph)));
    MORVEX_ASSIGN_OR_RETURN(auto service, database_.graph(branch_, item.space));
    MORVEX_TRY(service.catalog().create_graph(name));
    if (!item.ontology) return {};
    return replay_ontology(database_, branch_, item.space, name, commit_timestamp_, *item.ontology);
  }

  EngineResult<void> operator()(WorkItemKind::GraphNode& node) const {
    // The node's body goes straight to the graph reader instead of through parse_payload_json.
    // Wrapping its message in payload_error gives the failure the same code and prefix as other
    // undecodable bodies.
    auto data = graph::read_graph_node_data_json(bytes_text(node.body));
    if (!data) return std::unexpected(payload_error(data.error().message()));
    MORVEX_ASSIGN_OR_RETURN(auto service, database_.graph(branch_, node.space));
    MORVEX_ASSIGN_OR_RETURN(auto name, graph::GraphName::create(std::move(node.graph)));
    MORVEX_ASSIGN_OR_RETURN(auto id, graph::GraphNodeId::create(std::move(node.node_id)));
    MORVEX_TRY(service.nodes().upsert_node(name, id, std::move(*data)));
    return {};
  }

  EngineResult<void> operator()(WorkItemKind::GraphEdge& edge) const {
    MORVEX_ASSIGN_OR_RETURN(nlohmann::json body, parse_payload_json(edge.body));
    // The default stands when the weight is missing or no number: 2 gives 2.0, but "2" gives 1.0.
    // A body that parses to something other than an object finds neither member and becomes an
    // edge of weight 1.0 without properties.
    double weight = 1.0;
    if (auto it = body.find("weight"); it != body.end() && it->is_number()) weight = it->get<double>();
    // A present key is always read, null included; only a missing one means none.
    std::optional<graph::GraphProperties> properties;
    if (auto it = body.find("properties"); it != body.end()) {
      auto read = graph::graph_properties_from_json(*it);
      if (!read) return std::unexpected(payload_error(read.error().message()));
      properties = std::move(*read);
    }
    MORVEX_ASSIGN_OR_RETURN(auto service, database_.graph(branch_, edge.space));
    MORVEX_ASSIGN_OR_RETURN(auto name, graph::GraphName::create(std::move(edge.graph)));
    MORVEX_ASSIGN_OR_RETURN(auto source, graph::GraphNodeId::create(std::move(edge.source)));
    MORVEX_ASSIGN_OR_RETURN(auto type, graph::GraphEdgeType::create(std::move(edge.edge_type)));
    MORVEX_ASSIGN_OR_RETURN(auto target, graph::GraphNodeId::create(std::move(edge.target)));
    MORVEX_ASSIGN_OR_RETURN(auto data, graph::GraphEdgeData::create(weight, std::move(properties)));
    MORVEX_TRY(service.edges().upsert_edge(name, source, type, target, std::move(data)));
    return {};
  }

 private:
  api::Database& database_;
  const branch::BranchName& branch_;
  // Read only by the Graph overload; items with a single commit rely on the slot armed before the
  // visit.
  uint64_t commit_timestamp_;
};

}  // namespace artifact_replay

diagnostics::EngineError payload_error(std::string_view reader_message) {
  return payload_corruption("payload JSON decode failed: " + std::string(reader_message));
}

diagnostics::EngineResult<nlohmann::json> parse_payload_json(std::span<const uint8_t> body) {
  auto parsed = core::json::parse_value_tree(bytes_text(body));
  if (!parsed) return std::unexpected(payload_error(parsed.error().message()));
  // The explicit move matters: a dereferenced result is not moved implicitly on return, so without
  // it the whole tree would be copied.
  return std::move(*parsed);
}

// The item is taken by value because the visitor empties it; a caller that needs it afterwards
// must keep a copy.
diagnostics::EngineResult<void> replay_item(api::Database& database, const branch::BranchName& branch,
                                            WorkItem item) {
  database.arm_replay_commit_timestamp(core::Timestamp(item.commit_timestamp));
  // The alternative held by the item selects the overload. Only a failure empties the slot below,
  // so an overload that returns success must have made its commit, or the armed timestamp would
  // pass to the next one.
  auto replayed = std::visit(artifact_replay::ItemReplay(database, branch, item.commit_timestamp), item.kind.value);
  if (!replayed) database.disarm_replay_commit_timestamp();
  return replayed;
}

}  // namespace morvex::engine::artifact
