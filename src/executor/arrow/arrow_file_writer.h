// The output side of a file export: one record batch written as one
// Parquet, CSV or JSON-lines file, with every failure as the executor's
// `unavailable.executor.arrow_io` status (code and message only).
//
// Missing parent directories are created. The file itself is replaced, never
// written in place: the bytes go to a temporary file beside the target, which
// is synced and renamed over it (columnar/file_io.h), so a failed export
// leaves any earlier file at the path untouched and no temporary file behind.
// Only a regular file is replaced: a directory, FIFO, socket or device node
// at the path is refused and left as it is, and a symbolic link is followed
// to the regular file it leads to (a link to nothing is refused).
// A relative path resolves in the process that runs the command (over IPC:
// the owner's).
#pragma once

#include <cstdint>
#include <filesystem>

#include "columnar/record_batch.h"
#include "core/result.h"
#include "executor/error/executor_error.h"
#include "executor/types/arrow/arrow_records.h"

namespace morvex::executor::arrow {

// Nothing when a write of `path` would replace a regular file or create
// one; the refusal "failed to create file '{}': {}" otherwise. Looks only,
// so an export with two files refuses before it writes the first.
Result<void, error::ExecutorError> check_output_target(const std::filesystem::path& path);

// The file's size in bytes.
Result<uint64_t, error::ExecutorError> write_batch_file(const std::filesystem::path& path,
                                                        types::arrow::ArrowFileFormat format,
                                                        const columnar::RecordBatch& batch);

}  // namespace morvex::executor::arrow
