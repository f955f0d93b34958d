// The CSV and JSON-lines encoders: record batches to the bytes of a file,
// which `write_file` then puts in place.
//
// CSV: a header of the column names, then one record per row; comma
// delimiter, LF after each record; a field holding a comma, a quote, CR or LF
// is quoted with inner quotes doubled; a null cell is an empty field, an empty
// text a quoted empty field (""), so the two read back apart; floats always
// carry a fraction or exponent (number_text.h); binary cells are written as
// their bytes, UUID cells as their canonical text (uuid_text.h). Nested
// columns are refused.
//
// JSON lines: one object per row with the column names as keys in schema
// order, null cells left out, lists and fixed-size lists as arrays, structs
// as objects, UUID cells as strings of their canonical text. Binary cells and
// non-finite floats cannot be JSON and are refused.
//
// A float32 goes into both as the shortest text that reads back as itself,
// the largest float32 and its negative as 3.4028234e+38, which reads back
// within the float32 range even as a double (number_text.h).
#pragma once

#include <span>
#include <string>

#include "columnar/columnar_error.h"
#include "columnar/record_batch.h"
#include "core/result.h"

namespace morvex::columnar {

Result<std::string, ColumnarError> encode_csv(const Schema& schema, std::span<const RecordBatch> batches);
Result<std::string, ColumnarError> encode_jsonl(std::span<const RecordBatch> batches);

}  // namespace morvex::columnar
