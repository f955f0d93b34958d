// The records of the two file commands and their results, each described
// once (core/json/record_description.h): the bodies of "arrow_import" and
// "arrow_export", the results "arrow_import_result" and
// "arrow_export_result", and their three enumerations.
//
// Bodies are strict: members read as met, a foreign or repeated member
// refused, optional members none when absent or null and left out when
// written; in array form optional places may end the array. The writer puts
// the tag "type" first, then the members in declaration order.
// Results: every field required and always written; unknown keys skipped,
// a repeated key refused; object or array form.
//
// API:
//   ArrowFileFormat, ArrowImportTarget, ArrowExportPrimitive, name(value)
//   ArrowImport, ArrowExport: R::deserialize(body), record.serialize(writer)
//   ArrowImportResult, ArrowExportResult: serialize / to_value_tree / deserialize(content, source) / deserialize(tree)
#pragma once

#include "core/json/record_members.h"

namespace morvex::executor::types::arrow {

enum class ArrowFileFormat : uint8_t { parquet, csv, jsonl };
enum class ArrowImportTarget : uint8_t { kv, json, vector, graph, event };
enum class ArrowExportPrimitive : uint8_t { kv, json, event, vector, graph };

std::string_view name(ArrowFileFormat format);
std::string_view name(ArrowImportTarget target);
std::string_view name(ArrowExportPrimitive primitive);

struct ArrowImport {
  static constexpr std::string_view kTag = "arrow_import";
  std::optional<std::string> branch;
  std::optional<std::string> space;
  std::string file_path;
  std::optional<ArrowFileFormat> format;
  ArrowImportTarget target = ArrowImportTarget::kv;
  std::optional<std::string> key_column;
  std::optional<std::string> value_column;
  std::optional<std::string> collection;
  std::optional<std::string> graph;

  MORVEX_COMMAND_MEMBERS(ArrowImport);
};

struct ArrowExport {
  static constexpr std::string_view kTag = "arrow_export";
  std::optional<std::string> branch;
  std::optional<std::string> space;
  ArrowExportPrimitive primitive = ArrowExportPrimitive::kv;
  ArrowFileFormat format = ArrowFileFormat::parquet;
  std::string path;
  std::optional<std::string> prefix;
  std::optional<uint64_t> limit;
  std::optional<std::string> collection;
  std::optional<std::string> graph;
  std::optional<std::string> event_type;

  MORVEX_COMMAND_MEMBERS(ArrowExport);
};

struct ArrowImportResult {
  ArrowImportTarget target = ArrowImportTarget::kv;
  std::string file_path;
  uint64_t rows_imported = 0;
  uint64_t rows_skipped = 0;
  uint64_t batches_processed = 0;

  MORVEX_RECORD_MEMBERS(ArrowImportResult);
};

struct ArrowExportResult {
  ArrowExportPrimitive primitive = ArrowExportPrimitive::kv;
  ArrowFileFormat format = ArrowFileFormat::parquet;
  std::vector<std::string> paths;
  uint64_t row_count = 0;
  uint64_t size_bytes = 0;

  MORVEX_RECORD_MEMBERS(ArrowExportResult);
};

}  // namespace morvex::executor::types::arrow
