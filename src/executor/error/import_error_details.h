// What a file import adds to an error it returns, so that nothing it wrote
// or refused goes unsaid: where the refused cell is (`CellLocation`), and
// how far an import that fails after earlier batches were committed had come
// (`ImportProgress`). Each is a details record: one detail per member, in key
// byte order, as the availability details are rendered. Adding one keeps
// the error's code, class, retry policy and commit outcome (those of the
// failing step) and appends a clause to its message and the record's
// members to its details.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "executor/error/executor_error.h"

namespace morvex::executor::error {

// A cell of an import file: its column's name and its row, counted from 1
// over the data rows of the whole file (a CSV header is not a row; a blank
// JSON line is none). `file` names the file when an import reads several.
struct CellLocation {
  std::optional<std::string> file;
  std::string column;
  uint64_t row = 0;
  bool operator==(const CellLocation&) const = default;
};

// The rows an import committed before the batch that failed, and the
// version of its last commit.
struct ImportProgress {
  uint64_t rows_committed_before = 0;
  uint64_t last_committed_version = 0;
  bool operator==(const ImportProgress&) const = default;
};

// Object values; an absent optional member is left out.
nlohmann::json to_value_tree(const CellLocation& location);
nlohmann::json to_value_tree(const ImportProgress& progress);

// " (column 'w', row 3)" or " (file 'g_edges.csv', column 'w', row 3)"
// after the message; details `column`, `file`, `row`.
ExecutorError with_cell_location(ExecutorError error, const CellLocation& location);
// "; 8192 rows were committed before this batch, up to version 12" after
// the message; details `last_committed_version`, `rows_committed_before`.
ExecutorError with_import_progress(ExecutorError error, const ImportProgress& progress);

}  // namespace morvex::executor::error
