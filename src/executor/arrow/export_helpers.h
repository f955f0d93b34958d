// Small pieces shared by the file exports and the graph import: the names of
// a graph's two files, assembling one finished record batch, the compact JSON
// text that export files carry in their JSON columns, a path as text, and a
// UInt64 cell that may be null. Pure functions; they touch no file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "columnar/array.h"
#include "columnar/record_batch.h"
#include "core/json/json_content.h"
#include "core/result.h"
#include "executor/error/executor_error.h"
#include "executor/types/arrow/arrow_records.h"

namespace morvex::executor::arrow {

struct GraphPaths {
  std::filesystem::path nodes;
  std::filesystem::path edges;
};

// `<stem>_nodes.<ext>` and `<stem>_edges.<ext>` beside `path`: the path's own
// extension wins over the format's name, a path without a usable stem gives
// "graph". The path itself is never opened.
GraphPaths graph_paths(const std::filesystem::path& path, types::arrow::ArrowFileFormat format);

// The validating constructor; a refusal is "failed to build {name} RecordBatch: {}".
Result<columnar::RecordBatch, error::ExecutorError> record_batch(std::shared_ptr<const columnar::Schema> schema,
                                                                 std::vector<columnar::Array> columns,
                                                                 std::string_view name);

// Compact text, object members in byte order of their names.
std::string json_to_string(const nlohmann::json& value);
std::string json_to_string(const core::json::JsonContent& value);

// The path's bytes as text, invalid UTF-8 replaced by U+FFFD.
std::string path_to_string(const std::filesystem::path& path);

void append_u64_option(columnar::ArrayBuilder& builder, std::optional<uint64_t> value);

// The columns of one export file: a builder per field of a schema without
// metadata, finished together into one batch through `record_batch`.
class ExportColumns {
 public:
  explicit ExportColumns(std::vector<columnar::Field> fields);

  columnar::ArrayBuilder& operator[](size_t column) { return builders_[column]; }
  Result<columnar::RecordBatch, error::ExecutorError> finish(std::string_view name);

 private:
  std::shared_ptr<const columnar::Schema> schema_;
  std::vector<columnar::ArrayBuilder> builders_;
};

inline columnar::Field text_field(std::string name, bool nullable = false) {
  return {std::move(name), columnar::DataType::of(columnar::TypeId::utf8), nullable};
}
inline columnar::Field u64_field(std::string name, bool nullable = false) {
  return {std::move(name), columnar::DataType::of(columnar::TypeId::uint64), nullable};
}

}  // namespace morvex::executor::arrow
