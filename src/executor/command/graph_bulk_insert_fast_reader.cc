#include "executor/command/graph_bulk_insert_fast_reader.h"

#include "executor/command/canonical_text_scan.h"

namespace morvex::executor::command {

// The same alias as the vector batch reader's, at the same scope, so the two
// may share one unity batch.
namespace ct = canonical_text;

namespace {

constexpr std::string_view kNodeOpening = R"({"node_id":")";
constexpr std::string_view kEdgeOpening = R"({"src":")";

// How many times `opening` occurs in `text`: at least the elements a list
// that opens each of them so holds. A load's list has a million edges, and
// growing their vector by doubling moved every edge about twice; the count
// is a memchr-speed pass, and a string value holding the opening only makes
// the room larger.
size_t occurrences(std::string_view text, std::string_view opening) {
  size_t count = 0;
  for (size_t at = text.find(opening); at != std::string_view::npos; at = text.find(opening, at + opening.size())) {
    ++count;
  }
  return count;
}

// `[` then elements read by `element` and separated by commas, then `]`;
// each element's text begins with `opening`.
template <class Element, class ReadElement>
bool bulk_element_list(std::string_view& text, std::string_view opening, std::vector<Element>& out,
                       ReadElement read_element) {
  if (!ct::take(text, '[')) return false;
  out.reserve(occurrences(text, opening));
  if (ct::take(text, ']')) return true;
  while (true) {
    std::optional<Element> element = read_element(text);
    if (!element) return false;
    out.push_back(std::move(*element));
    if (ct::take(text, ']')) return true;
    if (!ct::take(text, ',')) return false;
  }
}

std::optional<types::graph_input::GraphBulkNode> bulk_node(std::string_view& text) {
  auto node_id = ct::named_string(text, kNodeOpening);
  if (!node_id || !ct::take(text, '}')) return std::nullopt;
  types::graph_input::GraphBulkNode node;
  node.node_id = std::move(*node_id);
  return node;
}

std::optional<types::graph_input::GraphBulkEdge> bulk_edge(std::string_view& text) {
  auto src = ct::named_string(text, kEdgeOpening);
  if (!src) return std::nullopt;
  auto edge_type = ct::named_string(text, R"(,"edge_type":")");
  if (!edge_type) return std::nullopt;
  auto dst = ct::named_string(text, R"(,"dst":")");
  if (!dst) return std::nullopt;
  types::graph_input::GraphBulkEdge edge;
  edge.src = std::move(*src);
  edge.edge_type = std::move(*edge_type);
  edge.dst = std::move(*dst);
  if (ct::take(text, R"(,"weight":)")) {
    edge.weight = ct::decimal(text);
    if (!edge.weight) return std::nullopt;
  }
  if (!ct::take(text, '}')) return std::nullopt;
  return edge;
}

}  // namespace

std::optional<types::graph_commands::GraphBulkInsert> read_canonical_graph_bulk_insert(std::string_view text) {
  if (!ct::take(text, R"({"type":"graph_bulk_insert",)")) return std::nullopt;
  types::graph_commands::GraphBulkInsert command;
  if (!ct::command_scope(text, command.branch, command.space)) return std::nullopt;
  auto graph = ct::named_string(text, R"("graph":")");
  if (!graph) return std::nullopt;
  command.graph = std::move(*graph);
  if (ct::take(text, R"(,"nodes":)") && !bulk_element_list(text, kNodeOpening, command.nodes, bulk_node)) return std::nullopt;
  if (ct::take(text, R"(,"edges":)") && !bulk_element_list(text, kEdgeOpening, command.edges, bulk_edge)) return std::nullopt;
  if (ct::take(text, R"(,"chunk_size":)")) {
    command.chunk_size = ct::small_unsigned(text);
    if (!command.chunk_size) return std::nullopt;
  }
  // Only the closing brace may remain: trailing white space is the general reader's.
  if (text != "}") return std::nullopt;
  return command;
}

}  // namespace morvex::executor::command
