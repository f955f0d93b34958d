/*
 * Adds import context to an existing error in two forms: a clause at the end of the message and
 * details taken from a JSON record. Each public function prepares both and leaves the merging to
 * amended, so the two can be applied one after the other and their additions accumulate.
 */
#include "executor/error/import_error_details.h"

#include <nlohmann/json.hpp>

namespace morvex::executor::error {

namespace {

// Wraps the changed status directly instead of rendering it again, so code, link and reference id
// stay as they were.
ExecutorError amended(ExecutorError error, std::string_view clause, const nlohmann::json& record) {
  ErrorStatus status = std::move(error).into_status();
  status.message += clause;
  for (auto& detail : record_details(record)) status.details.push_back(std::move(detail));
  return ExecutorError(std::move(status));
}

}  // namespace

nlohmann::json to_value_tree(const CellLocation& location) {
  nlohmann::json object = nlohmann::json::object();
  if (location.file) object["file"] = *location.file;
  object["column"] = location.column;
  object["row"] = location.row;
  return object;
}

nlohmann::json to_value_tree(const ImportProgress& progress) {
  nlohmann::json object = nlohmann::json::object();
  object["rows_committed_before"] = progress.rows_committed_before;
  object["last_committed_version"] = progress.last_committed_version;
  return object;
}

ExecutorError with_cell_location(ExecutorError error, const CellLocation& location) {
  // Column "a" and row 7 without a file give " (column 'a', row 7)".
  std::string clause = " (";
  if (location.file) clause += "file '" + *location.file + "', ";
  clause += "column '" + location.column + "', row " + std::to_string(location.row) + ")";
  return amended(std::move(error), clause, to_value_tree(location));
}

ExecutorError with_import_progress(ExecutorError error, const ImportProgress& progress) {
  const uint64_t rows = progress.rows_committed_before;
  // Only a count of exactly 1 takes the singular; 0 gives "0 rows were".
  const std::string clause = "; " + std::to_string(rows) + (rows == 1 ? " row was" : " rows were") +
                             " committed before this batch, up to version " +
                             std::to_string(progress.last_committed_version);
  return amended(std::move(error), clause, to_value_tree(progress));
}

}  // namespace morvex::executor::error
