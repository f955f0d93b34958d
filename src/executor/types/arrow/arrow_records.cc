#include "executor/types/arrow/arrow_records.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::arrow {

namespace json = core::json;

namespace {

constexpr std::array<std::string_view, 3> kFormatNames = {"parquet", "csv", "jsonl"};
constexpr std::array<std::string_view, 5> kTargetNames = {"kv", "json", "vector", "graph", "event"};
constexpr std::array<std::string_view, 5> kPrimitiveNames = {"kv", "json", "event", "vector", "graph"};

using FormatKind = json::UnitVariantKind<ArrowFileFormat, kFormatNames>;
using TargetKind = json::UnitVariantKind<ArrowImportTarget, kTargetNames>;
using PrimitiveKind = json::UnitVariantKind<ArrowExportPrimitive, kPrimitiveNames>;

// Optional members: none when absent or null, left out when written, and
// free to end the array form.
constexpr auto kOptional = json::left_out | json::may_end_array;

constexpr auto kArrowImport =
    json::describe<ArrowImport>(
        "variant Command::ArrowImport", json::field("branch", &ArrowImport::branch, kOptional),
        json::field("space", &ArrowImport::space, kOptional), json::field("file_path", &ArrowImport::file_path),
        json::field<json::OptionalKind<FormatKind>>("format", &ArrowImport::format, kOptional),
        json::field<TargetKind>("target", &ArrowImport::target),
        json::field("key_column", &ArrowImport::key_column, kOptional),
        json::field("value_column", &ArrowImport::value_column, kOptional),
        json::field("collection", &ArrowImport::collection, kOptional),
        json::field("graph", &ArrowImport::graph, kOptional))
        .read(json::ReadOrder::as_met)
        .unknown(json::UnknownFields::refused)
        .repeats(json::RepeatedFields::refused);

constexpr auto kArrowExport =
    json::describe<ArrowExport>(
        "variant Command::ArrowExport", json::field("branch", &ArrowExport::branch, kOptional),
        json::field("space", &ArrowExport::space, kOptional),
        json::field<PrimitiveKind>("primitive", &ArrowExport::primitive),
        json::field<FormatKind>("format", &ArrowExport::format), json::field("path", &ArrowExport::path),
        json::field("prefix", &ArrowExport::prefix, kOptional), json::field("limit", &ArrowExport::limit, kOptional),
        json::field("collection", &ArrowExport::collection, kOptional),
        json::field("graph", &ArrowExport::graph, kOptional),
        json::field("event_type", &ArrowExport::event_type, kOptional))
        .read(json::ReadOrder::as_met)
        .unknown(json::UnknownFields::refused)
        .repeats(json::RepeatedFields::refused);

constexpr auto kArrowImportResult =
    json::describe<ArrowImportResult>(
        "ArrowImportResult", json::field<TargetKind>("target", &ArrowImportResult::target),
        json::field("file_path", &ArrowImportResult::file_path),
        json::field("rows_imported", &ArrowImportResult::rows_imported),
        json::field("rows_skipped", &ArrowImportResult::rows_skipped),
        json::field("batches_processed", &ArrowImportResult::batches_processed))
        .read(json::ReadOrder::as_met)
        .repeats(json::RepeatedFields::refused);

constexpr auto kArrowExportResult =
    json::describe<ArrowExportResult>(
        "ArrowExportResult", json::field<PrimitiveKind>("primitive", &ArrowExportResult::primitive),
        json::field<FormatKind>("format", &ArrowExportResult::format),
        json::field("paths", &ArrowExportResult::paths), json::field("row_count", &ArrowExportResult::row_count),
        json::field("size_bytes", &ArrowExportResult::size_bytes))
        .read(json::ReadOrder::as_met)
        .repeats(json::RepeatedFields::refused);

}  // namespace

std::string_view name(ArrowFileFormat format) { return kFormatNames[static_cast<size_t>(format)]; }
std::string_view name(ArrowImportTarget target) { return kTargetNames[static_cast<size_t>(target)]; }
std::string_view name(ArrowExportPrimitive primitive) { return kPrimitiveNames[static_cast<size_t>(primitive)]; }

MORVEX_COMMAND_CODECS(ArrowImport, kArrowImport, kTag)
MORVEX_COMMAND_CODECS(ArrowExport, kArrowExport, kTag)
MORVEX_RECORD_CODECS_WITH_TREE(ArrowImportResult, kArrowImportResult)
MORVEX_RECORD_CODECS_WITH_TREE(ArrowExportResult, kArrowExportResult)

}  // namespace morvex::executor::types::arrow
