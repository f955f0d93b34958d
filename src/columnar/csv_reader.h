// CSV reading: RFC 4180 records (a header record of column names first, the
// comma as delimiter, double quotes with doubled quotes inside, records ended
// by LF, CRLF or CR; blank lines skipped; a leading UTF-8 byte-order mark
// ignored, a UTF-16 or UTF-32 one refused: text_encoding.h). An unquoted
// empty field is a null cell; a quoted empty field ("") is an empty text. A
// header that names a column twice is refused, since only one of the two
// could be kept.
//
// Type inference is ours and looks at every record: a column whose non-null
// cells all read as integers is Int64; as numbers (integers or decimals,
// exponent forms, inf and nan) Float64; as true/false (any case) Boolean;
// anything else, a column without any non-null cell included, is Utf8.
#pragma once

#include <memory>
#include <string_view>

#include "columnar/columnar_error.h"
#include "columnar/data_type.h"
#include "columnar/record_batch.h"
#include "core/result.h"

namespace morvex::columnar {

// The header's names with the inferred types (all nullable, no metadata).
Result<Schema, ColumnarError> infer_csv_schema(std::string_view text);

// The records after the header in batches of kBatchRows rows, each cell read
// as its field's type (Boolean, Int32, Int64, UInt32, UInt64, Float32,
// Float64, Utf8 or Binary). A cell that does not parse as its type fails the
// read, naming the line and the column.
Result<std::vector<RecordBatch>, ColumnarError> read_csv(std::string_view text, std::shared_ptr<const Schema> schema);

}  // namespace morvex::columnar
