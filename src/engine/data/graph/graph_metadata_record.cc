/*
 * Turns graph metadata into stored bytes and back, and applies a write's deltas to the stored
 * counts. Encoding writes the JSON members one after another and hands the text to
 * framed_graph_record; decoding goes the other way through graph_record_json_text and
 * read_stored_metadata, which leaves the graph name as an unchecked string. Only
 * decode_graph_metadata_record turns that string into a GraphName and compares it with the name
 * its caller expects. Refusals from decoding and from the count arithmetic both carry
 * kGraphMetadataLoss.
 */
#include "engine/data/graph/graph_metadata_record.h"

#include <string>

#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "engine/data/graph/graph_record_format.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::graph {

namespace json = core::json;

namespace {

constexpr std::string_view kGraphMetadataLoss = engine_codes::kDataLossGraphMetadata;

// The record as parsed but not yet validated. `graph` is a plain string because a GraphName comes
// only from GraphName::create, whose failure the decoder has to report under its own code.
struct StoredGraphMetadataText {
  std::string graph;
  std::optional<GraphCommitPoint> created;
  std::optional<GraphCounts> counts;
  bool deleting = false;
  bool importing = false;
};

// Shared by both nested objects so that they refuse a repeated field just as the outer record
// does, rather than leaving open which of two values counts.
Result<json::BoundFields, json::JsonReadError> bind_metadata_fields(const json::JsonContent& value,
                                                                    std::span<const json::FieldSpec> fields,
                                                                    std::string_view struct_name) {
  return json::bind_record_fields(value, fields, struct_name, json::ContentSource::buffered,
                                  json::RepeatedFields::refused);
}

Result<GraphCommitPoint, json::JsonReadError> read_commit_point(const json::JsonContent& value) {
  // Neither spec carries the `false` that marks the optional fields of kMetadataFields, so both
  // are required and are dereferenced below without a null test. Slots follow the table's order:
  // as both values are u64, swapping the entries would silently swap version and timestamp.
  static constexpr json::FieldSpec kCommitPointFields[] = {{"version"}, {"timestamp"}};
  MORVEX_ASSIGN_OR_RETURN(json::BoundFields fields, bind_metadata_fields(value, kCommitPointFields, "StoredCommitPoint"));
  GraphCommitPoint point;
  MORVEX_ASSIGN_OR_RETURN(point.version, json::read_u64(*fields[0]));
  MORVEX_ASSIGN_OR_RETURN(point.timestamp, json::read_u64(*fields[1]));
  return point;
}

Result<GraphCounts, json::JsonReadError> read_counts(const json::JsonContent& value) {
  // As with the commit point, the table's order decides which number becomes the node count and
  // which the edge count.
  static constexpr json::FieldSpec kCountsFields[] = {{"nodes"}, {"edges"}};
  MORVEX_ASSIGN_OR_RETURN(json::BoundFields fields, bind_metadata_fields(value, kCountsFields, "StoredGraphCounts"));
  GraphCounts counts;
  MORVEX_ASSIGN_OR_RETURN(counts.nodes, json::read_u64(*fields[0]));
  MORVEX_ASSIGN_OR_RETURN(counts.edges, json::read_u64(*fields[1]));
  return counts;
}

Result<StoredGraphMetadataText, json::JsonReadError> read_stored_metadata(std::string_view text) {
  static constexpr json::FieldSpec kMetadataFields[] = {
      {"graph"}, {"created", false}, {"counts", false}, {"deleting", false}, {"importing", false}};
  MORVEX_ASSIGN_OR_RETURN(json::JsonContent content, json::parse_content(text));
  StoredGraphMetadataText stored;
  MORVEX_TRY(json::read_record_fields(
      content, kMetadataFields, "StoredGraphMetadata", json::ContentSource::buffered, json::RepeatedFields::refused, 1,
      [&](size_t field, const json::JsonContent* item) -> Result<void, json::JsonReadError> {
        // `field` is the position in kMetadataFields, so the cases must stay in step with that
        // table. Position 4, importing, is handled by the default branch; a field appended to the
        // table without a case of its own would overwrite that flag.
        switch (field) {
          case 0: {
            // The graph is the one required field, hence no null test before the dereference.
            MORVEX_ASSIGN_OR_RETURN(stored.graph, json::read_string(*item));
            return {};
          }
          case 1: {
            // A null `item` leaves the member as initialised, so a missing field stays nullopt
            // here and false for the flags below.
            if (item == nullptr) return {};
            MORVEX_ASSIGN_OR_RETURN(GraphCommitPoint point, read_commit_point(*item));
            stored.created = point;
            return {};
          }
          case 2: {
            if (item == nullptr) return {};
            MORVEX_ASSIGN_OR_RETURN(GraphCounts counts, read_counts(*item));
            stored.counts = counts;
            return {};
          }
          case 3: {
            if (item == nullptr) return {};
            MORVEX_ASSIGN_OR_RETURN(stored.deleting, json::read_bool(*item));
            return {};
          }
          default: {
            if (item == nullptr) return {};
            MORVEX_ASSIGN_OR_RETURN(stored.importing, json::read_bool(*item));
            return {};
          }
        }
      }));
  return stored;
}

// An unsigned count plus a signed delta, refused outside 0 ..= 2^64 - 1.
std::optional<uint64_t> add_delta(uint64_t count, int64_t delta) {
  if (delta >= 0) {
    uint64_t step = static_cast<uint64_t>(delta);
    // The room is tested before adding because an unsigned sum would wrap: for count 2^64 - 1 and
    // delta 1 the limit is 2^64 - 2, the count exceeds it, and nothing is returned.
    if (count > UINT64_MAX - step) return std::nullopt;
    return count + step;
  }
  // For delta -3 this is -(-2) + 1 = 3, so a count of 3 becomes 0 and a count of 2 is refused. For
  // INT64_MIN the negated part is 2^63 - 1, which still fits, and the last 1 is added unsigned.
  uint64_t step = static_cast<uint64_t>(-(delta + 1)) + 1;  // |delta| without overflowing INT64_MIN
  if (count < step) return std::nullopt;
  return count - step;
}

}  // namespace

// Works on copies and leaves this object as it was, so a refusal for edges also drops the node
// count already computed. Nodes are tested first and are the ones named when both results are out
// of range.
diagnostics::EngineResult<GraphCounts> GraphCounts::adjusted(int64_t node_delta, int64_t edge_delta) const {
  auto refused = [](std::string_view which) {
    return std::unexpected(diagnostics::EngineError::build(
        kGraphMetadataLoss, "stored graph metadata counts fewer " + std::string(which) + " than this commit removes"));
  };
  auto new_nodes = add_delta(nodes, node_delta);
  if (!new_nodes) return refused("nodes");
  auto new_edges = add_delta(edges, edge_delta);
  if (!new_edges) return refused("edges");
  return GraphCounts{*new_nodes, *new_edges};
}

// The keys must stay spelled as in kMetadataFields, since the reader matches them by name.
// Omitting a member loses nothing, because the reader's defaults for absent members are the values
// that caused the omission.
std::vector<uint8_t> encode_graph_metadata_record(const StoredGraphMetadata& record) {
  std::string text;
  json::JsonWriter writer(text);
  writer.begin_object();
  writer.key("graph");
  writer.string(record.graph.as_str());
  if (record.created) {
    writer.key("created");
    writer.begin_object();
    writer.key("version");
    writer.unsigned_integer(record.created->version);
    writer.key("timestamp");
    writer.unsigned_integer(record.created->timestamp);
    writer.end_object();
  }
  if (record.counts) {
    writer.key("counts");
    writer.begin_object();
    writer.key("nodes");
    writer.unsigned_integer(record.counts->nodes);
    writer.key("edges");
    writer.unsigned_integer(record.counts->edges);
    writer.end_object();
  }
  if (record.deleting) {
    writer.key("deleting");
    writer.boolean(true);
  }
  if (record.importing) {
    writer.key("importing");
    writer.boolean(true);
  }
  writer.end_object();
  return framed_graph_record(text);
}

diagnostics::EngineResult<StoredGraphMetadata> decode_graph_metadata_record(const GraphName& graph,
                                                                            std::span<const uint8_t> value) {
  auto loss = [](std::string message) {
    return std::unexpected(diagnostics::EngineError::build(kGraphMetadataLoss, std::move(message)));
  };
  auto text = graph_record_json_text(value);
  if (!text) return loss("stored graph metadata has an unknown format version");
  auto stored = read_stored_metadata(*text);
  if (!stored) return loss("stored graph metadata cannot be decoded: " + stored.error().message());
  auto stored_graph = GraphName::create(std::move(stored->graph));
  // The error from GraphName::create is replaced on purpose: it blames an invalid argument, while
  // here the bad text came from storage and not from the caller.
  if (!stored_graph) return loss("stored graph name is invalid");
  // The name is held in the value as well as in the key, so a value filed under another graph's
  // key is caught here.
  if (stored_graph->as_str() != graph.as_str()) return loss("stored graph metadata identity does not match its row key");
  return StoredGraphMetadata{.graph = std::move(*stored_graph),
                             .created = stored->created,
                             .counts = stored->counts,
                             .deleting = stored->deleting,
                             .importing = stored->importing};
}

}  // namespace morvex::engine::data::graph
