// Text forms of the read vocabulary.
#include "storage/branch/branch_read_bound.h"

#include "core/enum_names.h"

namespace morvex::storage::branch {

// Renders read bounds and row sources as text by switching on the kind and printing only the
// fields that kind gives meaning to. The bare name of a source kind comes instead from a table
// searched by core::enum_name, with "Unknown" as the fallback.
std::string debug_string(const BranchReadBound& bound) {
  switch (bound.kind()) {
    case BranchReadBound::Kind::Latest: return "Latest";
    // Dereferencing is sound only under this label: version_cap() is empty for the other two
    // kinds, just as timestamp_cap() is outside AtTimestamp.
    case BranchReadBound::Kind::AtVersion: return "AtVersion(" + core::debug_string(*bound.version_cap()) + ")";
    case BranchReadBound::Kind::AtTimestamp:
      return "AtTimestamp(" + core::debug_string(*bound.timestamp_cap()) + ")";
  }
  return "Unknown";
}

constexpr core::EnumName<BranchRowSource::Kind> kBranchRowSourceKindNames[] = {
    {BranchRowSource::Kind::ActiveMemtable, "ActiveMemtable"},
    {BranchRowSource::Kind::FrozenMemtable, "FrozenMemtable"},
    {BranchRowSource::Kind::OwnTable, "OwnTable"},
    {BranchRowSource::Kind::InheritedLayer, "InheritedLayer"},
};
std::string_view name(BranchRowSource::Kind kind) {
  return core::enum_name(kBranchRowSourceKindNames, kind, "Unknown");
}

std::string debug_string(const BranchRowSource& source) {
  switch (source.kind()) {
    case BranchRowSource::Kind::ActiveMemtable: return "ActiveMemtable";
    case BranchRowSource::Kind::FrozenMemtable: return "FrozenMemtable { index: " + std::to_string(source.index()) + " }";
    case BranchRowSource::Kind::OwnTable:
      // The uint8_t level promotes to int in std::to_string, so own_table(2, 5) prints "OwnTable {
      // level: 2, index: 5 }".
      return "OwnTable { level: " + std::to_string(source.level()) + ", index: " + std::to_string(source.index()) +
             " }";
    case BranchRowSource::Kind::InheritedLayer:
      return "InheritedLayer { layer_index: " + std::to_string(source.layer_index()) +
             ", source_branch_id: " + core::debug_string(source.source_branch_id()) + " }";
  }
  return "Unknown";
}

}  // namespace morvex::storage::branch
