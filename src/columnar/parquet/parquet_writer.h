// Writing record batches as a Parquet file: Snappy-compressed version 1 data
// pages (at most 20,000 rows or about 1 MiB each), every column but booleans
// dictionary-encoded (a PLAIN dictionary page, then indices in the
// RLE/bit-packed hybrid) until its dictionary reaches 1 MiB, PLAIN for the
// rest of that column chunk; row groups of at most 1,048,576 rows,
// statistics (minimum, maximum, null count) per column chunk and per page,
// the root of the schema named "arrow_schema", and the Arrow schema as an IPC
// message under "ARROW:schema" (ipc/arrow_schema_message.h). Columns: Boolean, Int32, Int64, UInt32,
// UInt64, Float32, Float64, Utf8, Binary, Date32, Timestamp, Decimal, and one
// level of nesting over them: lists and fixed-size lists (three-level LIST
// groups) and structs; deeper nesting is refused. The file's bytes go to
// `write_file` (file_io.h).
#pragma once

#include <span>
#include <string>

#include "columnar/columnar_error.h"
#include "columnar/record_batch.h"
#include "core/result.h"

namespace morvex::columnar::parquet {

Result<std::string, ColumnarError> encode_parquet(const Schema& schema, std::span<const RecordBatch> batches);

}  // namespace morvex::columnar::parquet
