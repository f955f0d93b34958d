/*
 * Loads a whole input file into memory and parses it into a table of record batches. The caller
 * gives read_file the format, which detect_format can derive from the path's extension. CSV and
 * JSON lines go over the same bytes twice, first to infer a schema and then to read rows by it,
 * while Parquet is parsed in one call. Failures carry the name of the step in their message.
 */
#include "executor/arrow/arrow_file_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "columnar/csv_reader.h"
#include "columnar/input_file.h"
#include "columnar/jsonl_reader.h"
#include "columnar/parquet/parquet_reader.h"
#include "engine/data/text_rules.h"
#include "executor/error/error_codes.h"

namespace morvex::executor::arrow {

namespace {

// Names match exactly, case included. The array size must equal the number of names: a larger one
// would add empty entries, which match a column with an empty name.
constexpr std::array<std::string_view, 17> kForcedTextColumns = {
    "key",        "value",         "key_encoding", "value_encoding", "document", "metadata",
    "payload",    "event_type",    "hash",         "previous_hash",  "graph",    "node_id",
    "properties", "binding",       "src",          "dst",            "edge_type"};

error::ExecutorError io_error(std::string message) {
  return error::render_status(executor_codes::kUnavailableArrowIo, std::move(message));
}

// The whole file. An open failure (a file that is no regular file included)
// is "failed to open file '{}': {}" as it stands; a read failure gets the
// format's own step text in front.
Result<std::string, error::ExecutorError> open_and_read(const std::string& path, std::string_view read_failure) {
  auto bytes = columnar::read_input_file(path);
  if (!bytes) {
    const auto& failure = bytes.error();
    // The open message already names the file, so the caller's step text is left off here.
    if (failure.stage == columnar::InputFileError::Stage::open) return std::unexpected(io_error(failure.error.message()));
    return std::unexpected(io_error(std::string(read_failure) + failure.error.message()));
  }
  return std::move(*bytes);
}

}  // namespace

Result<ArrowFileFormat, error::ExecutorError> detect_format(std::string_view path) {
  auto no_extension = [] {
    return std::unexpected(error::render_status(executor_codes::kInvalidArgumentArrowFormat,
                                                "file has no extension; specify the Arrow file format"));
  };
  // A path ending in a slash names no file, so it gets the same answer as a missing extension.
  if (path.empty() || path.back() == '/') return no_extension();
  // Only the last component is searched, so a dot in a directory name does not count: "a.csv/data"
  // has no extension.
  std::string_view name = path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1);
  if (name == "." || name == "..") return no_extension();
  size_t dot = name.find_last_of('.');
  // A dot in first place marks a hidden file, not an extension, so ".csv" is refused while "x.csv"
  // is accepted.
  if (dot == std::string_view::npos || dot == 0) return no_extension();
  // Only the part after the last dot counts: "data.csv.gz" gives "gz" and is refused as
  // unrecognized.
  std::string_view extension = name.substr(dot + 1);
  // Checked before the extension can be quoted in the error message below, which therefore stays
  // valid UTF-8.
  if (!engine::data::is_valid_utf8(extension)) return no_extension();
  std::string lower(extension);
  // Folds ASCII letters only, independent of the locale, so "Data.CSV" is read as csv and other
  // bytes pass unchanged.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (lower == "parquet") return ArrowFileFormat::parquet;
  if (lower == "csv") return ArrowFileFormat::csv;
  if (lower == "jsonl" || lower == "json") return ArrowFileFormat::jsonl;
  return std::unexpected(
      error::render_status(executor_codes::kInvalidArgumentArrowFormat,
                           "unrecognized file extension '." + lower + "'; expected .parquet, .csv, .jsonl, or .json"));
}

std::vector<columnar::Field> force_text_columns(std::vector<columnar::Field> fields) {
  for (auto& field : fields) {
    if (std::find(kForcedTextColumns.begin(), kForcedTextColumns.end(), field.name) != kForcedTextColumns.end()) {
      // Only the type changes; name and nullability are kept, and so is the column's position.
      field = columnar::Field(field.name, columnar::DataType::of(columnar::TypeId::utf8), field.nullable);
    }
  }
  return fields;
}

Result<columnar::Table, error::ExecutorError> read_file(const std::string& path, ArrowFileFormat format) {
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file is accepted. Any stat failure gets
  // the not-found answer, whatever its cause.
  if (::stat(path.c_str(), &info) != 0) {
    return std::unexpected(
        error::render_status(executor_codes::kInvalidArgumentArrowInputMissing, "file not found: '" + path + "'"));
  }
  // Only a regular file is read, whatever the format: a FIFO, a device or a
  // directory is refused here, before it is opened (opening some devices
  // already acts on them). The reader checks the open file again.
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(io_error("failed to open file '" + path + "': " +
                                    columnar::not_a_regular_file_reason(info.st_mode)));
  }
  columnar::Table table;
  switch (format) {
    case ArrowFileFormat::parquet: {
      // The footer is read with the file, so a failing read is part of the open.
      MORVEX_ASSIGN_OR_RETURN(std::string bytes, open_and_read(path, "failed to open Parquet file: "));
      auto read = columnar::parquet::read_parquet(bytes);
      if (!read) {
        // The parser reports which stage failed, and the message prefix follows it: a fault in
        // opening is told apart from one in a batch.
        const bool opening = read.error().stage == columnar::parquet::ParquetReadError::Stage::open;
        return std::unexpected(io_error((opening ? "failed to open Parquet file: " : "failed to read Parquet batch: ") +
                                        read.error().error.message()));
      }
      return std::move(*read);
    }
    case ArrowFileFormat::csv: {
      // The inference reads the file by path itself: its open failure is its own.
      auto bytes = columnar::read_input_file(path);
      if (!bytes) return std::unexpected(io_error("failed to infer CSV schema: " + bytes.error().error.message()));
      auto inferred = columnar::infer_csv_schema(*bytes);
      if (!inferred) return std::unexpected(io_error("failed to infer CSV schema: " + inferred.error().message()));
      auto schema = std::make_shared<columnar::Schema>();
      // The types must be forced before the rows are read. A key column holding 007 could be
      // inferred as a number, and turning it back to text afterwards could not restore the zeros.
      schema->fields = force_text_columns(std::move(inferred->fields));
      auto batches = columnar::read_csv(*bytes, schema);
      if (!batches) return std::unexpected(io_error("failed to read CSV batch: " + batches.error().message()));
      table.schema = std::move(schema);
      table.batches = std::move(*batches);
      return table;
    }
    case ArrowFileFormat::jsonl: {
      MORVEX_ASSIGN_OR_RETURN(std::string bytes, open_and_read(path, "failed to infer JSONL schema: "));
      auto inferred = columnar::infer_jsonl_schema(bytes);
      if (!inferred) return std::unexpected(io_error("failed to infer JSONL schema: " + inferred.error().message()));
      // The inferred schema is used unchanged; forced text columns apply to CSV only.
      auto schema = std::make_shared<const columnar::Schema>(std::move(*inferred));
      auto batches = columnar::read_jsonl(bytes, schema);
      if (!batches) return std::unexpected(io_error("failed to read JSONL batch: " + batches.error().message()));
      table.schema = std::move(schema);
      table.batches = std::move(*batches);
      return table;
    }
  }
  // Reached only when format holds none of the three known values.
  return std::unexpected(error::render_status(executor_codes::kInternalArrow, "unknown Arrow file format"));
}

}  // namespace morvex::executor::arrow
