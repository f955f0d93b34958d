// The per-table row split carried by a branch table manifest in its extension
// section "storage.table_row_split", so recovery can restore how each table's
// rows divide without opening the table.
//
// Payload: one 16-byte entry per table, in the manifest's table enumeration order:
//   u64 value_row_count | u64 tombstone_row_count
// 1 to 65,536 entries (the 1 MiB section payload limit).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage/format/format_error.h"
#include "storage/format/table_manifest_extension.h"

namespace morvex::storage::format::table_row_split_extension {

inline constexpr std::string_view kTableRowSplitKind = "storage.table_row_split";
inline constexpr size_t kTableRowSplitEntryBytes = 16;
inline constexpr size_t kMaxTableRowSplitEntries = 65536;

// Two row counts of one table that together make up its row_count.
struct TableRowSplit {
  uint64_t value_row_count = 0;
  uint64_t tombstone_row_count = 0;

  bool operator==(const TableRowSplit&) const = default;
};

// The section (section_flag set); 0 or more than 65,536 entries:
// InvalidLength "table_row_split_count".
Result<table_manifest::TableManifestExtensionSection, FormatError> table_row_split_extension_section(
    const std::vector<TableRowSplit>& row_splits);

// The entries of the first "storage.table_row_split" section, or none when the
// manifest has no such section.
Result<std::optional<std::vector<TableRowSplit>>, FormatError> decode_table_row_split_extension_section(
    const std::vector<table_manifest::TableManifestExtensionSection>& sections);

}  // namespace morvex::storage::format::table_row_split_extension
