/*
 * Ties the Arrow command and result records to their JSON form, and the three enumerations to
 * their text. One array per enumeration serves both directions: name() indexes it by the
 * enumerator's value, and the kind built from the same array spells that field inside the record
 * descriptions. The order of fields in a description is the layout of the array form as well as of
 * the written text.
 */
#include "executor/types/arrow/arrow_records.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::arrow {

namespace json = core::json;

namespace {

// Entries stand in enumerator order, since name() uses the enum value as the index: csv is 1 and
// gives kFormatNames[1]. Swapping two entries still compiles but changes their text.
constexpr std::array<std::string_view, 3> kFormatNames = {"parquet", "csv", "jsonl"};
constexpr std::array<std::string_view, 5> kTargetNames = {"kv", "json", "vector", "graph", "event"};
// The same five words as kTargetNames in another order: value 2 is event here and vector there.
// Neither array can stand in for the other, nor can the enumerations be cast across.
constexpr std::array<std::string_view, 5> kPrimitiveNames = {"kv", "json", "event", "vector", "graph"};

using FormatKind = json::UnitVariantKind<ArrowFileFormat, kFormatNames>;
using TargetKind = json::UnitVariantKind<ArrowImportTarget, kTargetNames>;
using PrimitiveKind = json::UnitVariantKind<ArrowExportPrimitive, kPrimitiveNames>;

// Optional members: none when absent or null, left out when written, and
// free to end the array form.
constexpr auto kOptional = json::left_out | json::may_end_array;

}  // namespace

// The index is not checked, so the value must be a declared enumerator. The view points at a
// string literal and stays valid for the whole run.
std::string_view name(ArrowFileFormat format) { return kFormatNames[static_cast<size_t>(format)]; }
std::string_view name(ArrowImportTarget target) { return kTargetNames[static_cast<size_t>(target)]; }
std::string_view name(ArrowExportPrimitive primitive) { return kPrimitiveNames[static_cast<size_t>(primitive)]; }

// In array form the places follow this list, so branch and space need a place, null if unused,
// before file_path can be reached. An array may end early only after target, the last required
// field. The format is wrapped in OptionalKind because an import may omit it, while an export must
// name one.
MORVEX_DESCRIBED_COMMAND_AS(
    ArrowImport, kTag,
    json::describe<R>(kName, MORVEX_FIELD(branch, kOptional), MORVEX_FIELD(space, kOptional), MORVEX_FIELD(file_path),
                      json::field<json::OptionalKind<FormatKind>>("format", &R::format, kOptional),
                      json::field<TargetKind>("target", &R::target), MORVEX_FIELD(key_column, kOptional),
                      MORVEX_FIELD(value_column, kOptional), MORVEX_FIELD(collection, kOptional),
                      MORVEX_FIELD(graph, kOptional))
        .read(json::ReadOrder::as_met)
        .unknown(json::UnknownFields::refused)
        .repeats(json::RepeatedFields::refused))
MORVEX_DESCRIBED_COMMAND_AS(ArrowExport, kTag,
                            json::describe<R>(kName, MORVEX_FIELD(branch, kOptional), MORVEX_FIELD(space, kOptional),
                                              json::field<PrimitiveKind>("primitive", &R::primitive),
                                              json::field<FormatKind>("format", &R::format), MORVEX_FIELD(path),
                                              MORVEX_FIELD(prefix, kOptional), MORVEX_FIELD(limit, kOptional),
                                              MORVEX_FIELD(collection, kOptional), MORVEX_FIELD(graph, kOptional),
                                              MORVEX_FIELD(event_type, kOptional))
                                .read(json::ReadOrder::as_met)
                                .unknown(json::UnknownFields::refused)
                                .repeats(json::RepeatedFields::refused))
MORVEX_DESCRIBED_RECORD_AS(ArrowImportResult,
                           json::describe<R>(kName, json::field<TargetKind>("target", &R::target),
                                             MORVEX_FIELD(file_path), MORVEX_FIELD(rows_imported),
                                             MORVEX_FIELD(rows_skipped), MORVEX_FIELD(batches_processed))
                               .read(json::ReadOrder::as_met)
                               .repeats(json::RepeatedFields::refused))
MORVEX_DESCRIBED_RECORD_AS(ArrowExportResult,
                           json::describe<R>(kName, json::field<PrimitiveKind>("primitive", &R::primitive),
                                             json::field<FormatKind>("format", &R::format), MORVEX_FIELD(paths),
                                             MORVEX_FIELD(row_count), MORVEX_FIELD(size_bytes))
                               .read(json::ReadOrder::as_met)
                               .repeats(json::RepeatedFields::refused))

}  // namespace morvex::executor::types::arrow
