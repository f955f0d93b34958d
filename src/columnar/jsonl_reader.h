// JSON-lines reading: one JSON object per line (blank lines skipped; a
// leading UTF-8 byte-order mark ignored and a UTF-16 or UTF-32 one refused,
// as by the CSV reader: text_encoding.h), columns named by the objects' keys
// in the order they are first met, a key missing from a line read as null.
// A line whose object names one key twice is refused, naming the line and
// the key: the two would be one column, of which only one value could be
// kept. Inside a value (an object within the object) a repeated member keeps
// its later value, as every JSON value read by this system does.
//
// Type inference is ours and looks at every line: booleans give Boolean;
// integers Int64 (UInt64 when a value exceeds the signed range and none is
// negative, Float64 when negatives are mixed with such values); integers
// mixed with other numbers Float64; strings Utf8; arrays List of their items'
// merged type; objects Struct of their members' merged types. Values of
// conflicting kinds (a string and a number, a scalar and an array ...) make
// the column Utf8, and a cell that is not a string is then kept as its
// compact JSON text. A column of nulls only is Utf8.
#pragma once

#include <memory>
#include <string_view>

#include "columnar/columnar_error.h"
#include "columnar/data_type.h"
#include "columnar/record_batch.h"
#include "core/result.h"

namespace morvex::columnar {

Result<Schema, ColumnarError> infer_jsonl_schema(std::string_view text);

// The lines as batches of kBatchRows rows with `schema`'s columns; keys
// outside the schema are ignored. A value that does not fit its column's
// type fails the read, naming the line and the column.
Result<std::vector<RecordBatch>, ColumnarError> read_jsonl(std::string_view text, std::shared_ptr<const Schema> schema);

}  // namespace morvex::columnar
