/*
 * Turns record batches into CSV or JSON lines, appending cell after cell to one string. encode_csv
 * and encode_jsonl walk batches, rows and columns, and the cell functions choose the text by the
 * column's type. The first cell that the format cannot hold ends the encoding with an error, and
 * the text built so far is dropped. Dates, timestamps and decimals are written as the plain
 * integers stored in the column.
 */
#include "columnar/text_writers.h"

#include <cmath>

#include "columnar/number_text.h"
#include "columnar/uuid_text.h"
#include "core/json/json_writer.h"

namespace morvex::columnar {

namespace {

// Empty text is quoted so that it differs from a null, for which append_csv_cell writes nothing.
// Quotes inside are doubled: a"b becomes "a""b".
void append_csv_text(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos && !text.empty()) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

Result<void, ColumnarError> append_csv_cell(std::string& out, const Array& column, size_t row, const Field& field) {
  if (column.is_null(row)) return {};
  switch (column.type().id) {
    case TypeId::boolean: out += column.boolean_at(row) ? "true" : "false"; return {};
    case TypeId::int32:
    case TypeId::int64:
    case TypeId::date32:
    case TypeId::timestamp:
    case TypeId::decimal: out += std::to_string(column.int_at(row)); return {};
    case TypeId::uint32:
    case TypeId::uint64: out += std::to_string(column.uint_at(row)); return {};
    case TypeId::float32: append_float32_text(out, column.float32_at(row)); return {};
    case TypeId::float64: append_float_text(out, column.float64_at(row)); return {};
    case TypeId::utf8:
    case TypeId::binary: append_csv_text(out, column.bytes_at(row)); return {};
    case TypeId::uuid: append_uuid_text(out, column.bytes_at(row)); return {};
    default:
      return std::unexpected(unsupported("CSV cannot hold column '" + field.name + "' of nested type " +
                                         to_string(column.type())));
  }
}

// Calls itself for the values inside lists and structs. `name` stays that of the top-level column,
// so an error deep inside still names the column.
Result<void, ColumnarError> append_json_cell(core::json::JsonWriter& writer, const Array& column, size_t row,
                                             const std::string& name) {
  // Reached for null list elements, which must keep their place; the object loops leave null
  // members out before calling.
  if (column.is_null(row)) {
    writer.null();
    return {};
  }
  switch (column.type().id) {
    case TypeId::boolean: writer.boolean(column.boolean_at(row)); return {};
    case TypeId::int32:
    case TypeId::int64:
    case TypeId::date32:
    case TypeId::timestamp:
    case TypeId::decimal: writer.signed_integer(column.int_at(row)); return {};
    case TypeId::uint32:
    case TypeId::uint64: writer.unsigned_integer(column.uint_at(row)); return {};
    case TypeId::float32:
    case TypeId::float64: {
      double value = column.floating_at(row);
      if (!std::isfinite(value)) {
        return std::unexpected(invalid("column '" + name + "' holds a non-finite float, which JSON cannot hold"));
      }
      // The JSON layer writes whole floats with their fraction (1.0), and a
      // float32 in its own shortest form, which only the largest leave
      // (number_text.h).
      if (column.type().id == TypeId::float32) {
        const float single = column.float32_at(row);
        if (float32_text_leaves_range(single)) {
          // The substitute constant is positive, so copysign restores the sign for large negative
          // values.
          writer.floating(std::copysign(kLargestFloat32Text, value));
        } else {
          writer.floating32(single);
        }
      } else {
        writer.floating(value);
      }
      return {};
    }
    case TypeId::utf8: writer.string(column.bytes_at(row)); return {};
    case TypeId::uuid: {
      std::string text;
      append_uuid_text(text, column.bytes_at(row));
      writer.string(text);
      return {};
    }
    case TypeId::list:
    case TypeId::fixed_size_list: {
      writer.begin_array();
      // All rows of a list column share one child array, and this row owns the indices from first
      // up to, not including, end. An empty range writes [].
      auto [first, end] = column.list_range(row);
      for (size_t i = first; i < end; ++i) MORVEX_TRY(append_json_cell(writer, column.child(0), i, name));
      writer.end_array();
      return {};
    }
    case TypeId::structure: {
      writer.begin_object();
      for (size_t c = 0; c < column.child_count(); ++c) {
        // Struct children are indexed by the parent's own row, unlike list children. Null ones
        // lose their key, so a struct with only null children is written as {}.
        if (column.child(c).is_null(row)) continue;
        writer.key(column.type().children[c].name);
        MORVEX_TRY(append_json_cell(writer, column.child(c), row, name));
      }
      writer.end_object();
      return {};
    }
    // Binary columns end here, although append_csv_cell writes their bytes as text.
    default:
      return std::unexpected(unsupported("JSON lines cannot hold column '" + name + "' of type " +
                                         to_string(column.type())));
  }
}

}  // namespace

// The header comes from `schema` but the cells follow each batch's own column order, so the two
// must agree. With no batches the result is the header line alone.
Result<std::string, ColumnarError> encode_csv(const Schema& schema, std::span<const RecordBatch> batches) {
  std::string out;
  for (size_t c = 0; c < schema.fields.size(); ++c) {
    if (c > 0) out += ',';
    append_csv_text(out, schema.fields[c].name);
  }
  out += '\n';
  for (const auto& batch : batches) {
    for (size_t row = 0; row < batch.num_rows(); ++row) {
      for (size_t c = 0; c < batch.num_columns(); ++c) {
        if (c > 0) out += ',';
        MORVEX_TRY(append_csv_cell(out, batch.column(c), row, batch.schema().fields[c]));
      }
      out += '\n';
    }
  }
  return out;
}

Result<std::string, ColumnarError> encode_jsonl(std::span<const RecordBatch> batches) {
  std::string out;
  for (const auto& batch : batches) {
    for (size_t row = 0; row < batch.num_rows(); ++row) {
      // A fresh writer for each row makes every line a JSON document of its own, while all of them
      // append to the same string.
      core::json::JsonWriter writer(out);
      writer.begin_object();
      for (size_t c = 0; c < batch.num_columns(); ++c) {
        // A null column is left out rather than written as null, so a row of nulls becomes {}.
        if (batch.column(c).is_null(row)) continue;
        writer.key(batch.schema().fields[c].name);
        MORVEX_TRY(append_json_cell(writer, batch.column(c), row, batch.schema().fields[c].name));
      }
      writer.end_object();
      out += '\n';
    }
  }
  return out;
}

}  // namespace morvex::columnar
