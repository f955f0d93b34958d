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
// each element's text begins with `opening`. Each element is read into its
// place in the list: a declined read declines the whole command, so a
// half-read element is never handed on.
template <class Element, class ReadElement>
bool bulk_element_list(std::string_view& text, std::string_view opening, std::vector<Element>& out,
                       ReadElement read_element) {
  if (!ct::take(text, '[')) return false;
  out.reserve(occurrences(text, opening));
  if (ct::take(text, ']')) return true;
  while (true) {
    if (!read_element(text, out.emplace_back())) return false;
    if (ct::take(text, ']')) return true;
    if (!ct::take(text, ',')) return false;
  }
}

// `opening` then a plain string, copied into `out`.
bool named_text(std::string_view& text, std::string_view opening, std::string& out) {
  if (!ct::take(text, opening)) return false;
  const auto value = ct::plain_string(text);
  if (!value || value->size() > kMaxQuickStringBytes) return false;
  out.assign(*value);
  return true;
}

bool bulk_node(std::string_view& text, types::graph_input::GraphBulkNode& node) {
  return named_text(text, kNodeOpening, node.node_id) && ct::take(text, '}');
}

bool bulk_edge(std::string_view& text, types::graph_input::GraphBulkEdge& edge) {
  if (!named_text(text, kEdgeOpening, edge.src) || !named_text(text, R"(,"edge_type":")", edge.edge_type) ||
      !named_text(text, R"(,"dst":")", edge.dst))
    return false;
  if (ct::take(text, R"(,"weight":)")) {
    edge.weight = ct::decimal(text);
    if (!edge.weight) return false;
  }
  return ct::take(text, '}');
}

}  // namespace

std::optional<types::graph_commands::GraphBulkInsert> read_canonical_graph_bulk_insert(std::string_view text) {
  if (!ct::take(text, R"({"type":"graph_bulk_insert",)")) return std::nullopt;
  types::graph_commands::GraphBulkInsert command;
  if (!ct::command_scope(text, command.branch, command.space)) return std::nullopt;
  auto graph = ct::named_string(text, R"("graph":")");
  if (!graph) return std::nullopt;
  command.graph = std::move(*graph);
  for (const auto* named : {&command.branch, &command.space}) {
    if (*named && (*named)->size() > kMaxQuickStringBytes) return std::nullopt;
  }
  if (command.graph.size() > kMaxQuickStringBytes) return std::nullopt;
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
