/*
 * Turns one export request into rows in column builders, then a finished record batch, then a
 * file. export_file picks the source by primitive; KV with a prefix, JSON and graph nodes loop
 * over list pages, carrying a row count and a cursor from one page to the next, while KV without a
 * prefix and events take a single read. Each builder must get one entry per row, nulls included,
 * or the columns would end up with different lengths. The first error ends the export, and writing
 * starts only once the batches are complete.
 */
#include "executor/arrow/arrow_export.h"

#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "engine/data/json/json_path.h"
#include "engine/data/text_rules.h"
#include "executor/arrow/arrow_errors.h"
#include "executor/arrow/arrow_file_writer.h"
#include "executor/arrow/export_helpers.h"
#include "executor/arrow/export_sources.h"
#include "executor/arrow/import_batches.h"
#include "executor/error/error_codes.h"
#include "executor/handler/engine_call.h"
#include "executor/json/json_handler.h"
#include "executor/kv/kv_handler.h"
#include "executor/json/json_input.h"

namespace morvex::executor::arrow {

namespace {

using types::arrow::ArrowExport;
using types::arrow::ArrowExportPrimitive;
using types::arrow::ArrowExportResult;
using ExportBatch = Result<columnar::RecordBatch, error::ExecutorError>;

// An absent limit becomes the largest uint64, so the loops need no separate unlimited case. A
// limit of 0 stays 0: the paged loops then never run and the batch has no rows.
uint64_t limit_of(const ArrowExport& request) {
  return request.limit.value_or(std::numeric_limits<uint64_t>::max());
}

// The byte-cell rule: valid UTF-8 as that text, anything else as Base64.
void append_byte_cell(columnar::ArrayBuilder& cell, columnar::ArrayBuilder& encoding, std::span<const uint8_t> bytes) {
  // The view carries an explicit length, so NUL bytes inside a key or value stay part of the text.
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Both branches append once to each builder, keeping the two columns in step. The bytes 68 69 go
  // in as "hi" with "utf8"; a lone FF is not valid UTF-8 and goes in as Base64 text with "base64".
  if (engine::data::is_valid_utf8(text)) {
    cell.append_bytes(text);
    encoding.append_bytes("utf8");
  } else {
    std::string encoded;
    core::base64_encode(bytes, encoded);
    cell.append_bytes(encoded);
    encoding.append_bytes("base64");
  }
}

// Every pair in key order, as kv_scan pages read them: one read of the
// space through the family's service, each row lent to the columns as it is
// found, nothing copied on the way. A read is no write, so no counter misses
// the commands this leaves out.
Result<void, error::ExecutorError> export_all_kv(const executor::HandlerContext& context, const ArrowExport& request,
                                                 ExportColumns& columns) {
  const uint64_t limit = limit_of(request);
  // The scan callback appends a row before it counts it, so without this exit a limit of 0 would
  // still export one row.
  if (limit == 0) return {};
  executor::KvHandler handler(context);
  MORVEX_ASSIGN_OR_RETURN(auto service, handler.kv_service(request.branch, request.space));
  uint64_t count = 0;
  return executor::from_engine(service.scan_each([&](const engine::data::kv::KvScanRowView& row) {
    append_byte_cell(columns[0], columns[1], row.key);
    append_byte_cell(columns[2], columns[3], row.value);
    columns[4].append_uint(row.version.get());
    columns[5].append_uint(row.timestamp.get());
    // The result tells the scan whether to go on. With a limit of 2 the first row gives 1 < 2,
    // true, and the second gives 2 < 2, false, so the scan ends with exactly two rows.
    return ++count < limit;
  }));
}

ExportBatch export_kv(executor::Executor& executor, const executor::HandlerContext& context,
                      const ArrowExport& request) {
  namespace kb = types::kv_branch;
  // The appends below address columns by position, as do those in export_all_kv, so a change of
  // this order must be made in both places.
  ExportColumns columns({text_field("key"), text_field("key_encoding"), text_field("value"),
                         text_field("value_encoding"), u64_field("version", true), u64_field("timestamp", true)});
  // Without a prefix one scan fills the columns; with one, keys are listed page by page and their
  // values fetched in a second command. Both ways build the same six columns.
  if (!request.prefix) {
    MORVEX_TRY(export_all_kv(context, request, columns));
    return columns.finish("KV");
  }
  const uint64_t limit = limit_of(request);
  uint64_t count = 0;
  std::optional<types::common::Bytes> cursor;
  while (count < limit) {
    kb::KvList list;
    list.branch = request.branch;
    list.space = request.space;
    if (request.prefix) list.prefix = types::common::Bytes{{request.prefix->begin(), request.prefix->end()}};
    list.cursor = cursor;
    // The page size depends on the rows exported so far, not on the keys listed, so skipped keys
    // do not use up the limit.
    list.limit = export_page_size(limit, count);
    MORVEX_ASSIGN_OR_RETURN(auto page, (run_expecting<output::KeysPage>(executor, command::CommandKind::kv_list,
                                                                         std::move(list), "kv_list")));
    // An empty page ends the export whatever its page information says, and no batch read is
    // issued for zero keys.
    if (page.items.empty()) break;
    kb::KvBatchGet get;
    get.branch = request.branch;
    get.space = request.space;
    // Only the items are moved out; the page information stays intact and is still needed for the
    // cursor at the end of the loop.
    get.keys = std::move(page.items);
    MORVEX_ASSIGN_OR_RETURN(auto got, (run_expecting<output::BatchGetResults>(
                                          executor, command::CommandKind::kv_batch_get, std::move(get), "kv_batch_get")));
    for (const auto& item : got.value.items) {
      if (count >= limit) break;
      // The list and the batch read are separate commands, so a listed key may be gone by now. It
      // gives no row and is not counted: with a limit of 3 and one of three keys missing, count is
      // 2 and the loop goes on to a further page if there is one.
      if (!item.result || !item.result->found || !item.result->value) continue;
      append_byte_cell(columns[0], columns[1], item.result->key.data);
      append_byte_cell(columns[2], columns[3], item.result->value->data);
      // Version and timestamp are optional in a batch result, unlike in the full scan, which is
      // why these two go through the optional append.
      append_u64_option(columns[4], item.result->version);
      append_u64_option(columns[5], item.result->timestamp);
      ++count;
    }
    // Both conditions are needed. Going on without a cursor would send the next list without one
    // and start again at the first page.
    if (!page.page.has_more() || !page.page.cursor()) break;
    cursor = page.page.cursor();
  }
  return columns.finish("KV");
}

// Each listed key's document as json_get of its root reads it, straight
// from the engine's read: the value's compact text is the text its content
// would be written as through the tree, so it goes into the column as it is,
// with no content made of it and no second writing. A read is no write, so
// no counter misses the commands this leaves out.
ExportBatch export_json(executor::Executor& executor, const executor::HandlerContext& context,
                        const ArrowExport& request) {
  namespace js = types::json;
  // document_version is the document's own counter and is kept apart from version; the appends
  // below follow this order by index.
  ExportColumns columns({text_field("key"), text_field("document"), u64_field("version", true),
                         u64_field("timestamp", true), u64_field("document_version", true)});
  const uint64_t limit = limit_of(request);
  uint64_t count = 0;
  std::optional<std::string> cursor;
  // The root path is the same for every document, so it is parsed once, ahead of the loop.
  MORVEX_ASSIGN_OR_RETURN(auto root, executor::from_engine(engine::data::json::JsonPath::parse("$")));
  while (count < limit) {
    js::JsonList list;
    list.branch = request.branch;
    list.space = request.space;
    list.prefix = request.prefix;
    list.cursor = cursor;
    list.limit = export_page_size(limit, count);
    MORVEX_ASSIGN_OR_RETURN(auto page, (run_expecting<output::JsonListResult>(
                                           executor, command::CommandKind::json_list, std::move(list), "json_list")));
    if (page.items.empty()) break;
    // One view of the scope for the page, as the listing just resolved it.
    executor::JsonHandler handler(context);
    MORVEX_ASSIGN_OR_RETURN(auto service, handler.json_service(request.branch, request.space));
    for (const std::string& key : page.items) {
      if (count >= limit) break;
      // A key that cannot be turned into a document id fails the whole export rather than being
      // skipped.
      MORVEX_ASSIGN_OR_RETURN(auto id, executor::json_document_id(key));
      MORVEX_ASSIGN_OR_RETURN(auto found, executor::from_engine(service.reads().get_versioned(id, root)));
      // A document deleted after the listing is left out and not counted, so a later page can
      // still fill its place under the limit.
      if (!found) continue;
      const std::string_view text = found->value.compact_text();
      columns[0].append_bytes(key);
      // JSON text is never empty, since even null takes four characters. An empty view therefore
      // means that no ready text is at hand, and the content is serialized instead.
      if (text.empty()) {
        columns[1].append_bytes(json_to_string(found->value.content()));
      } else {
        columns[1].append_bytes(text);
      }
      columns[2].append_uint(found->version.get());
      columns[3].append_uint(found->timestamp.get());
      columns[4].append_uint(found->document_version);
      ++count;
    }
    // Stops without a cursor too, as the next listing would otherwise begin again at the first
    // key.
    if (!page.page.has_more() || !page.page.cursor()) break;
    cursor = page.page.cursor();
  }
  return columns.finish("JSON");
}

// One read, its page information not followed.
ExportBatch export_events(executor::Executor& executor, const ArrowExport& request) {
  types::event::EventRange range;
  range.branch = request.branch;
  range.space = request.space;
  range.start = 0;
  // The limit is handed on as it is, absent included, instead of going through limit_of; the
  // event_range command alone applies it, and the loop below takes every record it returns.
  range.limit = request.limit;
  range.direction = types::event::EventRangeDirection::forward;
  range.event_type = request.event_type;
  MORVEX_ASSIGN_OR_RETURN(auto page, (run_expecting<output::EventRangeResult>(
                                         executor, command::CommandKind::event_range, std::move(range), "event_range")));
  // None of these columns is declared nullable, so each record must supply a real value for all
  // eight.
  ExportColumns columns({u64_field("sequence"), text_field("event_type"), text_field("payload"),
                         u64_field("event_timestamp"), u64_field("version"), u64_field("timestamp"),
                         text_field("previous_hash"), text_field("hash")});
  for (const auto& record : page.items) {
    const auto& event = record.event;
    columns[0].append_uint(event.sequence);
    columns[1].append_bytes(event.event_type);
    // A missing payload becomes the four-character JSON text null, not a null cell, because the
    // payload column does not admit nulls.
    columns[2].append_bytes(event.payload ? json_to_string(*event.payload) : std::string("null"));
    // Two times are kept: the event's own goes to event_timestamp, the record's to timestamp.
    columns[3].append_uint(event.timestamp);
    columns[4].append_uint(record.version);
    columns[5].append_uint(record.timestamp);
    columns[6].append_bytes(event.previous_hash);
    columns[7].append_bytes(event.hash);
  }
  return columns.finish("event");
}

// Lists the nodes of one graph in pages. The listing already carries properties and binding, so no
// second read is made and no node can vanish between two steps, as a KV key or a JSON document
// can.
ExportBatch export_graph_nodes(executor::Executor& executor, const ArrowExport& request, const std::string& graph) {
  ExportColumns columns({text_field("graph"), text_field("node_id"), text_field("properties", true),
                         text_field("binding", true), u64_field("version"), u64_field("timestamp")});
  const uint64_t limit = limit_of(request);
  uint64_t count = 0;
  std::optional<std::string> cursor;
  while (count < limit) {
    types::graph_commands::GraphListNodes list;
    list.branch = request.branch;
    list.space = request.space;
    list.graph = graph;
    list.prefix = request.prefix;
    list.cursor = cursor;
    // This size is what holds the limit, because the row loop below has no check of its own.
    list.limit = export_page_size(limit, count);
    MORVEX_ASSIGN_OR_RETURN(auto page, (run_expecting<output::GraphNodePage>(
                                           executor, command::CommandKind::graph_list_nodes, std::move(list),
                                           "graph_list_nodes")));
    if (page.items.empty()) break;
    for (const auto& node : page.items) {
      columns[0].append_bytes(node.graph);
      columns[1].append_bytes(node.node_id);
      if (node.properties) {
        columns[2].append_bytes(json_to_string(*node.properties));
      } else {
        // The null keeps this column level with the others; skipping the append would shift the
        // properties of later nodes up by a row.
        columns[2].append_null();
      }
      if (node.binding) {
        columns[3].append_bytes(json_to_string(node.binding->to_value_tree()));
      } else {
        columns[3].append_null();
      }
      columns[4].append_uint(node.version);
      columns[5].append_uint(node.timestamp);
    }
    // Every listed node became a row, so the whole page is counted at once.
    count += page.items.size();
    if (!page.page.has_more() || !page.page.cursor()) break;
    cursor = page.page.cursor();
  }
  return columns.finish("graph_nodes");
}

// Shared by all the primitives that give one file. The row count comes from the batch and the size
// from the writer, and a failed write returns its error with no result built.
Result<output::Output, error::ExecutorError> single_file(const ArrowExport& request, const columnar::RecordBatch& batch) {
  const std::filesystem::path path(request.path);
  MORVEX_ASSIGN_OR_RETURN(uint64_t size, write_batch_file(path, request.format, batch));
  return output::Output(output::ArrowExportDone{
      ArrowExportResult{request.primitive, request.format, {path_to_string(path)}, batch.num_rows(), size}});
}

}  // namespace

Result<output::Output, error::ExecutorError> export_file(executor::Executor& executor,
                                                         const executor::HandlerContext& context,
                                                         const ArrowExport& request) {
  // Refused before any read: the file system would write another file.
  MORVEX_TRY(check_file_path("path", request.path));
  // Every case returns by itself, so nothing falls through to the next one.
  switch (request.primitive) {
    case ArrowExportPrimitive::kv: {
      MORVEX_ASSIGN_OR_RETURN(auto batch, export_kv(executor, context, request));
      return single_file(request, batch);
    }
    case ArrowExportPrimitive::json: {
      MORVEX_ASSIGN_OR_RETURN(auto batch, export_json(executor, context, request));
      return single_file(request, batch);
    }
    case ArrowExportPrimitive::event: {
      MORVEX_ASSIGN_OR_RETURN(auto batch, export_events(executor, request));
      return single_file(request, batch);
    }
    case ArrowExportPrimitive::vector: {
      // Before the collection: the format alone settles this refusal.
      if (request.format == types::arrow::ArrowFileFormat::csv) {
        return std::unexpected(error::render_status(
            executor_codes::kInvalidArgumentArrowFormat,
            "vector export to CSV is not supported: embeddings are nested list columns CSV cannot represent; export "
            "vectors as jsonl or parquet"));
      }
      // A separate refusal with its own code. A CSV request that also lacks a collection has
      // already been answered with the format error above.
      if (!request.collection) {
        return std::unexpected(error::render_status(executor_codes::kInvalidArgumentArrowCollection,
                                                    "vector Arrow export requires a collection"));
      }
      MORVEX_ASSIGN_OR_RETURN(auto batch, export_vector(executor, request.branch, request.space, *request.collection,
                                                        request.prefix, request.limit));
      return single_file(request, batch);
    }
    case ArrowExportPrimitive::graph: {
      if (!request.graph) {
        return std::unexpected(
            error::render_status(executor_codes::kInvalidArgumentArrowGraph, "graph Arrow export requires a graph"));
      }
      const GraphPaths paths = graph_paths(request.path, request.format);
      // Both batches are built before anything is written, so a failing edge read leaves no nodes
      // file. The prefix narrows the nodes only; the edges are read without it.
      MORVEX_ASSIGN_OR_RETURN(auto nodes, export_graph_nodes(executor, request, *request.graph));
      // The limit applies to nodes and edges separately: a limit of 10 allows up to 10 nodes and
      // 10 edges, reported below as 20 rows.
      MORVEX_ASSIGN_OR_RETURN(auto edges,
                              export_graph_edges(executor, request.branch, request.space, *request.graph, request.limit));
      // Both targets are judged before the first is written, so a refused
      // edges path leaves no nodes file behind.
      MORVEX_TRY(check_output_target(paths.nodes));
      MORVEX_TRY(check_output_target(paths.edges));
      MORVEX_ASSIGN_OR_RETURN(uint64_t nodes_size, write_batch_file(paths.nodes, request.format, nodes));
      MORVEX_ASSIGN_OR_RETURN(uint64_t edges_size, write_batch_file(paths.edges, request.format, edges));
      // One result covers both files: the paths are listed nodes first, and rows and sizes are
      // sums over the two.
      return output::Output(output::ArrowExportDone{ArrowExportResult{
          request.primitive, request.format, {path_to_string(paths.nodes), path_to_string(paths.edges)},
          nodes.num_rows() + edges.num_rows(), nodes_size + edges_size}});
    }
  }
  // Reached only when the primitive holds a value outside the cases above.
  return std::unexpected(internal_error("unknown Arrow export primitive"));
}

}  // namespace morvex::executor::arrow
