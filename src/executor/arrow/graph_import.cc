/*
 * Imports a graph from a pair of files, one of nodes and one of edges, as a single batch write.
 * `import_graph` reads both tables, and `append_nodes` and then `append_edges` turn each row into
 * an upsert on one shared list of operations. The cell readers above them take a `RowPlace` and
 * give back either a value or a refusal. Nothing reaches the executor until every row of both
 * files has been converted, so one refused cell ends the import with nothing written.
 */
#include <nlohmann/json.hpp>

#include "core/json/json_content.h"
#include "core/json/json_parser.h"
#include "executor/arrow/arrow_file_reader.h"
#include "executor/arrow/export_helpers.h"
#include "executor/arrow/import_targets.h"
#include "executor/error/error_codes.h"
#include "executor/types/graph_input/graph_binding.h"

namespace morvex::executor::arrow {

namespace {

using types::graph_input::GraphBatchOperation;

// Every refusal made in this namespace carries the same code, so only the message, and the cell
// location where one is added, tells them apart.
error::ExecutorError graph_error(std::string message) {
  return error::render_status(executor_codes::kInvalidArgumentArrowGraph, std::move(message));
}

std::string at_index(size_t column) { return std::to_string(column); }

// The first field of that name; a name given twice means its first field.
Result<size_t, error::ExecutorError> graph_column_index(const columnar::Schema& schema, std::string_view name) {
  int at = schema.index_of(name);
  // The sign has to be tested before the cast: -1 turned into a `size_t` would be a huge column
  // index.
  if (at < 0) return std::unexpected(graph_error("graph import file is missing the `" + std::string(name) + "` column"));
  return static_cast<size_t>(at);
}

// Absence is a normal answer here, unlike in `graph_column_index`: the cell readers take the empty
// optional and yield no value for every row.
std::optional<size_t> optional_column(const columnar::Schema& schema, std::string_view name) {
  int at = schema.index_of(name);
  if (at < 0) return std::nullopt;
  return static_cast<size_t>(at);
}

// The readers take the row's place: a refused cell (a null id or weight, a
// text that is not JSON) names its file, column and row; a column of the
// wrong type is refused by its index, at its first row.
Result<std::string, error::ExecutorError> graph_string_cell(const RowPlace& place, size_t column) {
  const auto& array = place.batch.column(column);
  // The type is tested before the null, so a column of the wrong type is refused even if its first
  // cell is null.
  if (!is_text_column(array.type())) {
    return std::unexpected(graph_error("graph import expects a string column at index " + at_index(column)));
  }
  if (array.is_null(place.row)) {
    return std::unexpected(place.cell_refusal(
        column, graph_error("graph import requires a non-null id at column index " + at_index(column))));
  }
  return text_cell(array, place.row);
}

// A null weight has no value to give the edge: refused like a null id.
Result<double, error::ExecutorError> graph_f64_cell(const RowPlace& place, size_t column) {
  const auto& array = place.batch.column(column);
  // Only float64 is taken; a float32 or integer weight column is refused, not widened.
  if (array.type().id != columnar::TypeId::float64) {
    return std::unexpected(graph_error("graph import expects a float64 weight column at index " + at_index(column)));
  }
  if (array.is_null(place.row)) {
    return std::unexpected(place.cell_refusal(
        column, graph_error("graph import requires a non-null weight at column index " + at_index(column))));
  }
  return array.float64_at(place.row);
}

Result<std::optional<std::string>, error::ExecutorError> graph_optional_string(const RowPlace& place,
                                                                               std::optional<size_t> column) {
  if (!column) return std::optional<std::string>();
  const auto& array = place.batch.column(*column);
  // Here the null test comes before the type test, the reverse of the required readers. A column
  // that holds nothing but nulls therefore passes whatever its type, and a wrong type is refused
  // at the first row that has a value.
  if (array.is_null(place.row)) return std::optional<std::string>();
  if (!is_text_column(array.type())) {
    return std::unexpected(graph_error("graph import expects a JSON string column at index " + at_index(*column)));
  }
  return std::optional<std::string>(text_cell(array, place.row));
}

// Builds on `graph_optional_string`: a missing column or a null cell ends as an empty optional,
// while any other text, an empty one included, goes to the parser and must be valid JSON.
Result<std::optional<core::json::JsonContent>, error::ExecutorError> graph_optional_json(const RowPlace& place,
                                                                                         std::optional<size_t> column) {
  MORVEX_ASSIGN_OR_RETURN(auto text, graph_optional_string(place, column));
  if (!text) return std::optional<core::json::JsonContent>();
  auto value = core::json::parse_value_tree(*text);
  if (!value) {
    // `column` can be dereferenced here because `text` holds a value only when the column exists.
    return std::unexpected(place.cell_refusal(
        *column, graph_error("graph import properties cell is not valid JSON: " + value.error().message())));
  }
  return std::optional<core::json::JsonContent>(core::json::from_value_tree(*value));
}

Result<void, error::ExecutorError> append_nodes(const columnar::Table& nodes, const std::string& file,
                                                std::vector<GraphBatchOperation>& out) {
  MORVEX_ASSIGN_OR_RETURN(size_t id_column, graph_column_index(*nodes.schema, "node_id"));
  const auto properties_column = optional_column(*nodes.schema, "properties");
  const auto binding_column = optional_column(*nodes.schema, "binding");
  // Runs on across batches while `row` restarts at 0 in each. With batches of 3 and 2 rows, the
  // last row has `row` 1 but `number` 5, which is the number a refusal reports.
  uint64_t number = 0;
  for (const auto& batch : nodes.batches) {
    for (size_t row = 0; row < batch.num_rows(); ++row) {
      const RowPlace place{batch, row, ++number, &file};
      GraphBatchOperation::UpsertNode node;
      MORVEX_ASSIGN_OR_RETURN(node.node_id, graph_string_cell(place, id_column));
      MORVEX_ASSIGN_OR_RETURN(node.data.properties, graph_optional_json(place, properties_column));
      MORVEX_ASSIGN_OR_RETURN(auto binding_text, graph_optional_string(place, binding_column));
      // Without binding text the node keeps its default binding. With text, `binding_column` is
      // known to be set, which the refusal below relies on.
      if (binding_text) {
        auto binding = types::graph_input::GraphEntityBinding::deserialize_text(*binding_text);
        if (!binding) {
          return std::unexpected(
              place.cell_refusal(*binding_column,
                                 graph_error("graph import binding cell is not valid JSON: " + binding.error().message())));
        }
        node.data.binding = std::move(*binding);
      }
      // Rows are appended in file order and not merged: a `node_id` given twice yields two
      // upserts, the later row after the earlier.
      out.push_back(GraphBatchOperation{std::move(node)});
    }
  }
  return {};
}

Result<void, error::ExecutorError> append_edges(const columnar::Table& edges, const std::string& file,
                                                std::vector<GraphBatchOperation>& out) {
  // The four required columns are resolved before any row is looked at, so a file lacking one is
  // refused even when it has no rows.
  MORVEX_ASSIGN_OR_RETURN(size_t src_column, graph_column_index(*edges.schema, "src"));
  MORVEX_ASSIGN_OR_RETURN(size_t type_column, graph_column_index(*edges.schema, "edge_type"));
  MORVEX_ASSIGN_OR_RETURN(size_t dst_column, graph_column_index(*edges.schema, "dst"));
  MORVEX_ASSIGN_OR_RETURN(size_t weight_column, graph_column_index(*edges.schema, "weight"));
  const auto properties_column = optional_column(*edges.schema, "properties");
  uint64_t number = 0;
  for (const auto& batch : edges.batches) {
    for (size_t row = 0; row < batch.num_rows(); ++row) {
      const RowPlace place{batch, row, ++number, &file};
      GraphBatchOperation::UpsertEdge edge;
      // Cells are read in this order and the first refusal returns, so a row with both a null
      // `src` and a null `weight` is reported for its `src`.
      MORVEX_ASSIGN_OR_RETURN(edge.src, graph_string_cell(place, src_column));
      MORVEX_ASSIGN_OR_RETURN(edge.edge_type, graph_string_cell(place, type_column));
      MORVEX_ASSIGN_OR_RETURN(edge.dst, graph_string_cell(place, dst_column));
      MORVEX_ASSIGN_OR_RETURN(double weight, graph_f64_cell(place, weight_column));
      edge.data.weight = weight;
      MORVEX_ASSIGN_OR_RETURN(edge.data.properties, graph_optional_json(place, properties_column));
      out.push_back(GraphBatchOperation{std::move(edge)});
    }
  }
  return {};
}

}  // namespace

Result<ImportCounters, error::ExecutorError> import_graph(executor::Executor& executor,
                                                          const types::arrow::ArrowImport& request,
                                                          types::arrow::ArrowFileFormat format,
                                                          const std::string& graph) {
  const GraphPaths paths = graph_paths(request.file_path, format);
  const std::string nodes_file = paths.nodes.string();
  const std::string edges_file = paths.edges.string();
  // Both files are read before any conversion, so an unreadable edge file stops the import before
  // the node rows are processed.
  MORVEX_ASSIGN_OR_RETURN(columnar::Table nodes, read_file(nodes_file, format));
  MORVEX_ASSIGN_OR_RETURN(columnar::Table edges, read_file(edges_file, format));
  types::graph_commands::GraphBatchWrite command;
  command.branch = request.branch;
  command.space = request.space;
  command.graph = graph;
  command.operations.reserve(nodes.num_rows() + edges.num_rows());
  // Nodes go in first, so in the one command every node upsert precedes every edge upsert.
  MORVEX_TRY(append_nodes(nodes, nodes_file, command.operations));
  MORVEX_TRY(append_edges(edges, edges_file, command.operations));
  ImportCounters counters;
  // Taken before `command` is moved into the write below; afterwards its list could no longer be
  // relied on for the count.
  counters.imported = command.operations.size();
  counters.batches = nodes.batches.size() + edges.batches.size();
  // Two files without rows succeed with `imported` at 0, and no command is sent.
  if (command.operations.empty()) return counters;
  // The items are not inspected: the rows count as imported once the one write succeeds.
  MORVEX_TRY((run_expecting<output::GraphBatchWriteResult>(executor, command::CommandKind::graph_batch_write,
                                                           std::move(command), "graph_batch_write")));
  return counters;
}

}  // namespace morvex::executor::arrow
