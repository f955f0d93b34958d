/*
 * Encodes one record batch wholly in memory, then makes the parent directory, checks the target
 * and hands the bytes to the columnar layer's file write, stopping at the first step that fails.
 * Each step's failure goes through one helper, so callers get a single status code and can tell
 * the cases apart only by the message.
 */
#include "executor/arrow/arrow_file_writer.h"

#include <span>
#include <system_error>

#include "columnar/file_io.h"
#include "columnar/parquet/parquet_writer.h"
#include "columnar/text_writers.h"
#include "executor/arrow/export_helpers.h"
#include "executor/error/error_codes.h"

namespace morvex::executor::arrow {

namespace {

error::ExecutorError export_io_error(std::string message) {
  return error::render_status(executor_codes::kUnavailableArrowIo, std::move(message));
}

Result<void, error::ExecutorError> create_parent(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  // A bare name such as "out.csv" has an empty parent and needs no directory, while "a/b/out.csv"
  // gives "a/b".
  if (parent.empty()) return {};
  std::error_code failure;
  // The error_code overload reports failure without throwing, and directories that already exist
  // leave the code clear, so a repeated export passes.
  std::filesystem::create_directories(parent, failure);
  if (failure) {
    return std::unexpected(export_io_error("failed to create output directory '" + path_to_string(parent) +
                                           "': " + failure.message()));
  }
  return {};
}

}  // namespace

Result<void, error::ExecutorError> check_output_target(const std::filesystem::path& path) {
  auto target = columnar::replacement_target(path);
  // The columnar message is passed on without a prefix, unlike the encode and write failures
  // below.
  if (!target) return std::unexpected(export_io_error(target.error().message()));
  return {};
}

Result<uint64_t, error::ExecutorError> write_batch_file(const std::filesystem::path& path,
                                                        types::arrow::ArrowFileFormat format,
                                                        const columnar::RecordBatch& batch) {
  using types::arrow::ArrowFileFormat;
  // A view of the caller's single batch, because the encoders take a sequence; nothing is copied.
  std::span<const columnar::RecordBatch> batches(&batch, 1);
  Result<std::string, columnar::ColumnarError> bytes = std::string();
  std::string_view encode_failure;
  std::string_view write_failure;
  switch (format) {
    case ArrowFileFormat::parquet:
      bytes = columnar::parquet::encode_parquet(batch.schema(), batches);
      encode_failure = "failed to write Parquet batch: ";
      write_failure = "failed to finalize Parquet file: ";
      break;
    case ArrowFileFormat::csv:
      bytes = columnar::encode_csv(batch.schema(), batches);
      encode_failure = write_failure = "failed to write CSV batch: ";
      break;
    case ArrowFileFormat::jsonl:
      bytes = columnar::encode_jsonl(batches);
      encode_failure = write_failure = "failed to write JSONL batch: ";
      break;
  }
  // Encoding comes first, so a refused batch touches no file or directory.
  if (!bytes) return std::unexpected(export_io_error(std::string(encode_failure) + bytes.error().message()));
  // The parent comes before the target check, so directories made here stay even when the target
  // is then refused.
  MORVEX_TRY(create_parent(path));
  MORVEX_TRY(check_output_target(path));
  auto written = columnar::write_file(path, *bytes);
  if (!written) return std::unexpected(export_io_error(std::string(write_failure) + written.error().message()));
  return *written;
}

}  // namespace morvex::executor::arrow
