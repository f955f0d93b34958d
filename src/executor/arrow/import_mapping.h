// Column mapping of an import file and the conversion of its cells: which
// column is the key, which one (if any) the value or document, which ones
// the encodings, and which remaining columns are folded into a JSON object;
// then one cell as bytes, text or a JSON value. Pure functions of their
// inputs. Names are matched exactly and case-sensitively.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "columnar/array.h"
#include "columnar/data_type.h"
#include "columnar/record_batch.h"
#include "core/result.h"
#include "executor/error/executor_error.h"
#include "executor/types/arrow/arrow_records.h"

namespace morvex::executor::arrow {

struct ImportMapping {
  size_t key_index = 0;
  std::optional<size_t> value_index;
  std::optional<size_t> metadata_index;
  std::optional<size_t> key_encoding_index;
  std::optional<size_t> value_encoding_index;
  std::vector<size_t> extra_indices;
  std::vector<std::string> extra_names;
};

using ArrowResult = error::ExecutorError;

Result<ImportMapping, ArrowResult> resolve_mapping(const columnar::Schema& schema, types::arrow::ArrowImportTarget target,
                                                   const std::optional<std::string>& key_column,
                                                   const std::optional<std::string>& value_column);

// "key (Utf8), n (Int64)": the columns for error messages.
std::string format_columns(const std::vector<columnar::Field>& fields);

// A row's key; none when the key cell is null.
Result<std::optional<std::vector<uint8_t>>, ArrowResult> key_bytes(const columnar::RecordBatch& batch,
                                                                   const ImportMapping& mapping, size_t row);
// A row's cell encoding from an optional encoding column: trimmed and
// lower-cased; none for no column, a null or blank cell, or a cell without text.
std::optional<std::string> encoding_at(const columnar::RecordBatch& batch, std::optional<size_t> column, size_t row);

Result<std::vector<uint8_t>, ArrowResult> cell_to_bytes(const columnar::Array& array, size_t row,
                                                        const std::optional<std::string>& encoding);
Result<std::string, ArrowResult> cell_to_string(const columnar::Array& array, size_t row);
// The same text, appended to `out`.
void append_cell_text(std::string& out, const columnar::Array& array, size_t row);
// Whether a column counts as text where a target takes text cells only (an
// event's type and payload, a graph's ids and JSON texts): Utf8, and a UUID
// column, whose cells are their canonical text.
bool is_text_column(const columnar::DataType& type);
// The text of a non-null cell of such a column.
std::string text_cell(const columnar::Array& array, size_t row);
// Refuses text bound for JSON that is not UTF-8, naming `what` ("a text cell").
Result<void, ArrowResult> check_json_text(std::string_view text, std::string_view what);
Result<nlohmann::json, ArrowResult> cell_to_json(const columnar::Array& array, size_t row);
Result<nlohmann::json, ArrowResult> finite_float_to_json(double value);
Result<nlohmann::json, ArrowResult> cell_to_json_document(const columnar::Array& array, size_t row);
Result<nlohmann::json, ArrowResult> row_to_json_object(const columnar::RecordBatch& batch, size_t row,
                                                       const std::vector<size_t>& extra_indices,
                                                       const std::vector<std::string>& extra_names);

}  // namespace morvex::executor::arrow
