#include "executor/arrow/export_helpers.h"

#include <nlohmann/json.hpp>

#include "core/json/json_writer.h"
#include "engine/data/text_rules.h"
#include "executor/error/error_codes.h"
#include "executor/ipc/hello.h"

namespace morvex::executor::arrow {

namespace {

std::string_view format_extension(types::arrow::ArrowFileFormat format) {
  switch (format) {
    case types::arrow::ArrowFileFormat::parquet: return "parquet";
    case types::arrow::ArrowFileFormat::csv: return "csv";
    case types::arrow::ArrowFileFormat::jsonl: return "jsonl";
  }
  return "parquet";
}

}  // namespace

GraphPaths graph_paths(const std::filesystem::path& path, types::arrow::ArrowFileFormat format) {
  const std::string file_name = path.filename().string();
  const bool named = !file_name.empty() && file_name != "." && file_name != "..";
  std::string extension(format_extension(format));
  std::string stem = "graph";
  if (named) {
    // A name whose only dot is its first character has no extension.
    const size_t dot = file_name.rfind('.');
    const bool has_extension = dot != std::string::npos && dot > 0;
    std::string own_stem = has_extension ? file_name.substr(0, dot) : file_name;
    if (has_extension) {
      std::string own_extension = file_name.substr(dot + 1);
      if (engine::data::is_valid_utf8(own_extension)) extension = std::move(own_extension);
    }
    if (!own_stem.empty() && engine::data::is_valid_utf8(own_stem)) stem = std::move(own_stem);
  }
  const std::filesystem::path base = path.parent_path();
  return {base / (stem + "_nodes." + extension), base / (stem + "_edges." + extension)};
}

Result<columnar::RecordBatch, error::ExecutorError> record_batch(std::shared_ptr<const columnar::Schema> schema,
                                                                 std::vector<columnar::Array> columns,
                                                                 std::string_view name) {
  auto batch = columnar::RecordBatch::make(std::move(schema), std::move(columns));
  if (!batch) {
    return std::unexpected(
        error::render_status(executor_codes::kInternalArrow,
                             "failed to build " + std::string(name) + " RecordBatch: " + batch.error().message()));
  }
  return std::move(*batch);
}

std::string json_to_string(const nlohmann::json& value) { return core::json::to_compact_text(value); }

namespace {

// Whether every object in `value` has its members in strictly rising byte
// order of their names: then its tree holds the same members in the same
// order, and the content written as it stands is the tree's text.
bool members_in_tree_order(const core::json::JsonContent& value) {
  using Kind = core::json::JsonContent::Kind;
  if (value.kind == Kind::sequence) {
    for (const auto& item : value.items) {
      if (!members_in_tree_order(item)) return false;
    }
  } else if (value.kind == Kind::map) {
    for (size_t i = 0; i < value.entries.size(); ++i) {
      if (i > 0 && !(value.entries[i - 1].key < value.entries[i].key)) return false;
      if (!members_in_tree_order(value.entries[i].value)) return false;
    }
  }
  return true;
}

}  // namespace

std::string json_to_string(const core::json::JsonContent& value) {
  // A stored document's content is read from text the tree's writer wrote,
  // so it nearly always is in the tree's order and is written without one.
  if (!members_in_tree_order(value)) return core::json::to_compact_text(core::json::to_value_tree(value));
  std::string out;
  core::json::JsonWriter(out).content(value);
  return out;
}

std::string path_to_string(const std::filesystem::path& path) { return ipc::lossy_utf8(path.native()); }

void append_u64_option(columnar::ArrayBuilder& builder, std::optional<uint64_t> value) {
  if (value) {
    builder.append_uint(*value);
  } else {
    builder.append_null();
  }
}

ExportColumns::ExportColumns(std::vector<columnar::Field> fields) {
  auto schema = std::make_shared<columnar::Schema>();
  schema->fields = std::move(fields);
  builders_.reserve(schema->fields.size());
  for (const auto& field : schema->fields) builders_.emplace_back(field.type);
  schema_ = std::move(schema);
}

Result<columnar::RecordBatch, error::ExecutorError> ExportColumns::finish(std::string_view name) {
  std::vector<columnar::Array> columns;
  columns.reserve(builders_.size());
  for (auto& builder : builders_) columns.push_back(builder.finish());
  return record_batch(schema_, std::move(columns), name);
}

}  // namespace morvex::executor::arrow
