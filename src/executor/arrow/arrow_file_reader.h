// The input side of a file import: the format an import file has (from the
// command, else from the path's extension) and the whole file read into
// record batches of 1,024 rows through our columnar layer, with every
// failure as the executor's error status (code and message only).
//
// Extension rules: the text after the last "." of the final path component;
// none (or a name whose only "." is its first character) is "file has no
// extension"; "parquet", "csv", "jsonl" and "json" in any ASCII case name
// the formats. CSV columns with the well-known key, value and identifier
// names are read as text whatever they hold.
//
// Only a regular file is read: anything else is refused by its kind before it
// is opened, and the open never blocks (columnar/input_file.h), so a FIFO
// without a writer cannot stall the executing thread. Which message a
// failure gets follows the columnar error's stage, never its text.
//
// A relative path resolves against the working directory of the process that
// runs the command (over IPC: the owner's).
#pragma once

#include <string>
#include <string_view>

#include "columnar/data_type.h"
#include "columnar/record_batch.h"
#include "core/result.h"
#include "executor/error/executor_error.h"
#include "executor/types/arrow/arrow_records.h"

namespace morvex::executor::arrow {

using types::arrow::ArrowFileFormat;

Result<ArrowFileFormat, error::ExecutorError> detect_format(std::string_view path);

// The schema and every batch of the file, or the first failure.
Result<columnar::Table, error::ExecutorError> read_file(const std::string& path, ArrowFileFormat format);

// CSV fields with the 17 well-known names turned into nullable-as-inferred Utf8.
std::vector<columnar::Field> force_text_columns(std::vector<columnar::Field> fields);

}  // namespace morvex::executor::arrow
