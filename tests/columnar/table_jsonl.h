// Rows of our tables as one JSON object each, with every column (null cells
// as null) and numbers as DuckDB writes them: the text the tests compare
// with what DuckDB and the other Parquet readers make of the same file.
#pragma once

#include <string>

#include "columnar/record_batch.h"
#include "core/json/json_writer.h"

namespace morvex::columnar_testing {

using columnar::Array;
using columnar::TypeId;

inline void append_cell_json(core::json::JsonWriter& writer, const Array& column, size_t row) {
  if (column.is_null(row)) {
    writer.null();
    return;
  }
  switch (column.type().id) {
    case TypeId::boolean: writer.boolean(column.boolean_at(row)); break;
    case TypeId::uint32:
    case TypeId::uint64: writer.unsigned_integer(column.uint_at(row)); break;
    case TypeId::float32: writer.floating32(column.float32_at(row)); break;
    case TypeId::float64: writer.floating(column.float64_at(row)); break;
    case TypeId::utf8:
    case TypeId::binary: writer.string(column.bytes_at(row)); break;
    case TypeId::list:
    case TypeId::fixed_size_list: {
      writer.begin_array();
      auto [first, end] = column.list_range(row);
      for (size_t i = first; i < end; ++i) append_cell_json(writer, column.child(0), i);
      writer.end_array();
      break;
    }
    case TypeId::structure:
      writer.begin_object();
      for (size_t c = 0; c < column.child_count(); ++c) {
        writer.key(column.type().children[c].name);
        append_cell_json(writer, column.child(c), row);
      }
      writer.end_object();
      break;
    default: writer.signed_integer(column.int_at(row)); break;
  }
}

// Every row as one JSON object with all columns, the way DuckDB writes them.
inline std::string table_as_jsonl(const columnar::Table& table) {
  std::string out;
  for (const auto& batch : table.batches) {
    for (size_t row = 0; row < batch.num_rows(); ++row) {
      core::json::JsonWriter writer(out);
      writer.begin_object();
      for (size_t c = 0; c < batch.num_columns(); ++c) {
        writer.key(batch.schema().fields[c].name);
        append_cell_json(writer, batch.column(c), row);
      }
      writer.end_object();
      out += '\n';
    }
  }
  return out;
}

inline std::string batches_as_jsonl(const std::vector<columnar::RecordBatch>& batches) {
  columnar::Table table;
  table.batches = batches;
  return table_as_jsonl(table);
}

}  // namespace morvex::columnar_testing
