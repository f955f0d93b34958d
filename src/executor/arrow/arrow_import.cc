/*
 * Turns the rows of one import file into the executor's batch commands. The entry point settles
 * the format, refuses options that do not fit the target, reads the table and picks a path by
 * target. KV and JSON each give import_per_batch a function that makes an entry from a row and a
 * test for a successful item, while events collect all rows into one command. Graph imports branch
 * off before the table is read, since import_graph takes the request and format instead. Whichever
 * path runs, its counters become the reported result.
 */
#include "executor/arrow/arrow_import.h"

#include <variant>

#include "core/json/json_content.h"
#include "core/json/json_parser.h"
#include "engine/data/text_rules.h"
#include "executor/arrow/arrow_errors.h"
#include "executor/arrow/arrow_file_reader.h"
#include "executor/arrow/import_mapping.h"
#include "executor/arrow/import_row_object.h"
#include "executor/arrow/import_targets.h"
#include "executor/error/error_codes.h"
#include "executor/executor.h"

namespace morvex::executor::arrow {

namespace {

using types::arrow::ArrowImportTarget;
using Error = error::ExecutorError;

using Counters = ImportCounters;

Error event_error(std::string message) {
  return error::render_status(executor_codes::kInvalidArgumentArrowEvent, std::move(message));
}

// Looks at the rows rather than the number of batches, because a table may hold batches that are
// all empty.
bool any_rows(const columnar::Table& table) {
  for (const auto& batch : table.batches) {
    if (batch.num_rows() > 0) return true;
  }
  return false;
}

// Takes the value from the mapped value column or, when there is none, from the row's extra
// columns written as one text. The entry function has three outcomes: an entry to send, an empty
// optional that skips the row, or an error.
Result<Counters, Error> import_kv(executor::Executor& executor, const types::arrow::ArrowImport& request,
                                  const columnar::Table& table, const ImportMapping& mapping) {
  using Entry = types::batch_inputs::BatchKvEntry;
  const ImportRowObject row_object(mapping.extra_indices, mapping.extra_names);
  // Declared outside the entry function so that its buffer is reused from row to row.
  std::string text;
  auto make_entry = [&](const RowPlace& place, std::vector<uint8_t> key) -> Result<std::optional<Entry>, Error> {
    const columnar::RecordBatch& batch = place.batch;
    std::vector<uint8_t> value;
    if (mapping.value_index) {
      const auto& column = batch.column(*mapping.value_index);
      if (column.is_null(place.row)) return std::optional<Entry>();  // a null value skips the row
      // The encoding is looked up with the row number, so it may differ between rows of the same
      // column.
      auto bytes = cell_to_bytes(column, place.row, encoding_at(batch, mapping.value_encoding_index, place.row));
      if (!bytes) return std::unexpected(place.cell_refusal(*mapping.value_index, std::move(bytes.error())));
      value = std::move(*bytes);
    } else {
      // The buffer still holds the previous row's text, which must not end up in this row's value.
      text.clear();
      if (!row_object.write_text(batch, place.row, text)) return std::unexpected(extras_refusal(place, mapping));
      value.assign(text.begin(), text.end());
    }
    return std::optional<Entry>(Entry{types::common::Bytes{std::move(key)}, types::common::Bytes{std::move(value)}});
  };
  // Carries only the branch and space shared by the commands; the entries come from the function
  // above.
  types::kv_branch::KvBatchPut prototype;
  prototype.branch = request.branch;
  prototype.space = request.space;
  // An item counts as a success only if it has no error and was also applied; the JSON import
  // below tests the error alone.
  return import_per_batch<output::BatchResults>(
      executor, std::move(prototype), table, mapping, command::CommandKind::kv_batch_put, "kv_batch_put", make_entry,
      [](const auto& item) { return !item.error && item.applied; });
}

// Follows the KV import with two differences: keys must be text, and a null value cell still
// produces an entry.
Result<Counters, Error> import_json(executor::Executor& executor, const types::arrow::ArrowImport& request,
                                    const columnar::Table& table, const ImportMapping& mapping) {
  using Entry = types::json::BatchJsonEntry;
  const ImportRowObject row_object(mapping.extra_indices, mapping.extra_names);
  auto make_entry = [&](const RowPlace& place, std::vector<uint8_t> key) -> Result<std::optional<Entry>, Error> {
    // Key bytes arrive unchecked. A key holding the single byte 0xFF is refused here, while the KV
    // import passes the same bytes on as they are.
    std::string key_text(key.begin(), key.end());
    if (!engine::data::is_valid_utf8(key_text)) {
      return std::unexpected(place.cell_refusal(
          mapping.key_index, error::render_status(executor_codes::kInvalidArgumentArrowJsonKey,
                                                  "JSON import key is not valid UTF-8: invalid byte sequence")));
    }
    if (mapping.value_index) {
      // A null document cell is the JSON null document, not a skipped row.
      auto document = cell_to_json_document(place.batch.column(*mapping.value_index), place.row);
      if (!document) return std::unexpected(place.cell_refusal(*mapping.value_index, std::move(document.error())));
      // The path "$" is the document root, so the cell supplies the whole document and not a part
      // of one.
      return std::optional<Entry>(Entry{std::move(key_text), "$", core::json::from_value_tree(*document)});
    }
    // The extra columns become a content tree directly, without being written as text and parsed
    // again.
    auto content = row_object.content(place.batch, place.row);
    if (!content) return std::unexpected(extras_refusal(place, mapping));
    return std::optional<Entry>(Entry{std::move(key_text), "$", std::move(*content)});
  };
  types::json::JsonBatchSet prototype;
  prototype.branch = request.branch;
  prototype.space = request.space;
  return import_per_batch<output::JsonBatchResults>(
      executor, std::move(prototype), table, mapping, command::CommandKind::json_batch_set, "json_batch_set", make_entry,
      [](const auto& item) { return !item.error; });
}

Result<size_t, Error> event_column_index(const columnar::Schema& schema, std::string_view name) {
  int at = schema.index_of(name);
  // The sign must be tested before the cast: -1 as a size_t would be a huge column index.
  if (at < 0) return std::unexpected(event_error("event import file is missing the `" + std::string(name) + "` column"));
  return static_cast<size_t>(at);
}

// Finds its two columns by fixed names and ignores the request's key and value columns. Nothing is
// sent until the last row has been read, so one bad payload stops the whole import: with 2,500
// rows in batches of 1,024, a bad cell in row 2,049 returns before any event is appended.
Result<Counters, Error> import_event(executor::Executor& executor, const types::arrow::ArrowImport& request,
                                     const columnar::Table& table) {
  MORVEX_ASSIGN_OR_RETURN(size_t type_column, event_column_index(*table.schema, "event_type"));
  MORVEX_ASSIGN_OR_RETURN(size_t payload_column, event_column_index(*table.schema, "payload"));
  Counters counters;
  types::event::EventBatchAppend command;
  command.branch = request.branch;
  command.space = request.space;
  // Runs across batches, while `row` restarts at 0 in each: the first row after a batch of 1,024
  // has row 0 and number 1,025.
  uint64_t number = 0;
  for (const auto& batch : table.batches) {
    // Counted even if every row of the batch is then skipped.
    ++counters.batches;
    for (size_t row = 0; row < batch.num_rows(); ++row) {
      const RowPlace place{batch, row, ++number};
      for (size_t column : {type_column, payload_column}) {
        // Must come before the cells are read as text below. It runs per row, so a batch without
        // rows is not checked, and the index in the message counts from 0.
        if (!is_text_column(batch.column(column).type())) {
          return std::unexpected(event_error("event import expects a string column at index " + std::to_string(column)));
        }
      }
      const auto& types_array = batch.column(type_column);
      const auto& payloads = batch.column(payload_column);
      // A null event type or payload carries no event: the row is skipped.
      if (types_array.is_null(row) || payloads.is_null(row)) {
        ++counters.skipped;
        continue;
      }
      auto payload = core::json::parse_value_tree(text_cell(payloads, row));
      if (!payload) {
        return std::unexpected(place.cell_refusal(
            payload_column, event_error("event import payload cell is not valid JSON: " + payload.error().message())));
      }
      command.entries.push_back(
          {text_cell(types_array, row), std::make_shared<const nlohmann::json>(std::move(*payload))});
    }
  }
  // Every row was skipped, so no empty command is issued; the counters still report the skipped
  // rows and batches.
  if (command.entries.empty()) return counters;
  // Batches and skipped rows are already counted; the imported count is not touched in this
  // function and is left to this call, which gets the counters and the success test.
  MORVEX_TRY((issue_batch<output::EventBatchAppendResults>(executor, command::CommandKind::event_batch_append,
                                                     std::move(command), "event_batch_append", counters,
                                                     [](const auto& item) { return !item.error; })));
  return counters;
}

}  // namespace

Result<output::Output, Error> import_file(executor::Executor& executor, const types::arrow::ArrowImport& request) {
  // First of all: the file system would read another file.
  MORVEX_TRY(check_file_path("file_path", request.file_path));
  ArrowFileFormat format;
  // A format given in the request wins and the extension is never looked at, so "data.txt" can be
  // imported as CSV.
  if (request.format) {
    format = *request.format;
  } else {
    MORVEX_ASSIGN_OR_RETURN(format, detect_format(request.file_path));
  }
  // This and the graph check refuse a misplaced option before any file is read.
  if (request.collection && request.target != ArrowImportTarget::vector) {
    return std::unexpected(error::render_status(executor_codes::kInvalidArgumentArrowCollection,
                                                "a collection is only valid for a vector import"));
  }
  if (request.graph && request.target != ArrowImportTarget::graph) {
    return std::unexpected(
        error::render_status(executor_codes::kInvalidArgumentArrowGraph, "a graph is only valid for a graph import"));
  }
  // Must return before read_file and the column mapping, neither of which applies to a graph.
  if (request.target == ArrowImportTarget::graph) {
    if (!request.graph) {
      return std::unexpected(
          error::render_status(executor_codes::kInvalidArgumentArrowGraph, "graph Arrow import requires a graph"));
    }
    MORVEX_ASSIGN_OR_RETURN(Counters counters, import_graph(executor, request, format, *request.graph));
    return output::Output(output::ArrowImportDone{types::arrow::ArrowImportResult{
        request.target, request.file_path, counters.imported, counters.skipped, counters.batches}});
  }
  MORVEX_ASSIGN_OR_RETURN(columnar::Table table, read_file(request.file_path, format));
  // The batch count starts as the table's own, for the early return below; the row counts stay 0
  // there.
  types::arrow::ArrowImportResult result{request.target, request.file_path, 0, 0, table.batches.size()};
  // Returns before any column is looked up, so a file without rows succeeds even when its key or
  // event columns are missing.
  if (!any_rows(table)) return output::Output(output::ArrowImportDone{std::move(result)});
  Counters counters;
  if (request.target == ArrowImportTarget::event) {
    MORVEX_ASSIGN_OR_RETURN(counters, import_event(executor, request, table));
  } else {
    // Events never get here, because their columns have fixed names. A mapping failure is reported
    // before a missing collection.
    MORVEX_ASSIGN_OR_RETURN(ImportMapping mapping,
                            resolve_mapping(*table.schema, request.target, request.key_column, request.value_column));
    switch (request.target) {
      case ArrowImportTarget::kv: {
        MORVEX_ASSIGN_OR_RETURN(counters, import_kv(executor, request, table, mapping));
        break;
      }
      case ArrowImportTarget::json: {
        MORVEX_ASSIGN_OR_RETURN(counters, import_json(executor, request, table, mapping));
        break;
      }
      case ArrowImportTarget::vector: {
        if (!request.collection) {
          return std::unexpected(error::render_status(executor_codes::kInvalidArgumentArrowCollection,
                                                      "vector Arrow import requires a collection"));
        }
        MORVEX_ASSIGN_OR_RETURN(counters, import_vector(executor, request, *request.collection, table, mapping));
        break;
      }
      // Both targets were dispatched earlier. The cases keep the switch complete and turn a later
      // mistake in that order into an error.
      case ArrowImportTarget::graph:
      case ArrowImportTarget::event:
        return std::unexpected(internal_error("graph Arrow import is handled before column mapping"));
    }
  }
  // Replaces the starting values, including the batch count, with what the chosen import counted.
  result.rows_imported = counters.imported;
  result.rows_skipped = counters.skipped;
  result.batches_processed = counters.batches;
  return output::Output(output::ArrowImportDone{std::move(result)});
}

}  // namespace morvex::executor::arrow
