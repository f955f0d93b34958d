// A Parquet file's "ARROW:schema" lends the columns read from the Parquet
// schema what that schema cannot say: that a list column is a fixed-size list
// (every row null or of the same length), and a timestamp's own unit (Arrow
// writers store seconds as milliseconds) and time zone. Every other type stays
// as the Parquet schema gives it; a value that does not decode, or a column
// whose rows do not fit the hint, keeps the Parquet type.
#pragma once

#include "columnar/columnar_error.h"
#include "columnar/record_batch.h"
#include "core/result.h"

namespace morvex::columnar::parquet {

Result<Table, ColumnarError> apply_arrow_type_hints(Table table);

}  // namespace morvex::columnar::parquet
