// The branch table manifest: every immutable table file a branch reads, its
// own tables level by level and, for a forked branch, the inherited layers of
// its source branches, plus extension sections. Recovery rebuilds a branch's
// levels and finds every table object that must exist from this one object.
//
//   0   4  magic "MVTM"
//   4   4  version u32 = 1
//   8  16  branch_id
//   24  1  branch_generation present (0/1)
//   25  8  branch_generation (0 when absent, nonzero when present)
//   33  8  manifest_sequence u64 (nonzero)
//   41  4  level count u32 (<= 256)
//   45  4  inherited layer count u32 (<= 4096)
//   49  4  extension count u32 (<= 64)
//   53 ..  levels, inherited layers, extension sections (table_manifest_extension.h)
//   L-4 4  CRC-32 of bytes [0, L-4)
//
// Level: u8 level | u32 table count (<= 16384) | table references.
// Table reference (at least 82 bytes):
//   u32+n table_identity (n <= 256) | u32+n table_object (n <= 1024) | u32 order
//   u64 byte_count | u64 row_count | u32 data_block_count
//   u64 commit smallest | u64 commit largest
//   u8 timestamp_range present | u64 ts smallest | u64 ts largest (zeros when absent)
//   u32+n physical_first | physical_last | internal_first | internal_last (n <= 4096)
//   u8 provenance tag (0..4) [tag 3: 16 source branch id | u64 materialization_fork_version]
// Inherited layer: u32 order | 16 source branch id | u8 generation present |
//   u64 source_branch_generation | u64 inherited_fork_version | u8 status (0..3) |
//   u32 level count (<= 256) | levels.
//
// Stored manifests are in canonical order (levels by number; level 0 tables by
// order, other levels by physical_first; layers by order; sections by kind);
// the `create` constructors sort into it, the decoder insists on it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "core/result.h"
#include "storage/format/byte_codec.h"
#include "storage/format/format_error.h"
#include "storage/format/table_manifest_extension.h"
#include "storage/object.h"

namespace morvex::storage::format::table_manifest {

inline constexpr size_t kTableManifestMinBytes = 57;
inline constexpr size_t kMaxManifestLevels = 256;
inline constexpr size_t kMaxInheritedLayers = 4096;
inline constexpr size_t kMaxTablesPerLevel = 16384;
inline constexpr size_t kMaxManifestTables = 65536;
inline constexpr size_t kMaxTableIdentityBytes = 256;
inline constexpr size_t kMaxTableBoundBytes = 4096;
inline constexpr size_t kMinTableRefBytes = 82;
inline constexpr uint8_t kMaxInheritedLayerStatus = 3;

// Why `identity` cannot name a table ("must not be empty", "must be an opaque
// single component": no '/' and no NUL), or none when it can. The one rule
// for table identities, shared by the manifest codec and the table layer.
std::optional<std::string_view> table_identity_fault(std::string_view identity);

// The key range of one table. Keys compare as unsigned bytes, a proper prefix first.
class TableManifestTableBounds {
 public:
  // Each key 1 to 4096 bytes ("physical_bounds" / "internal_bounds" length),
  // first not above last (the same names, value).
  static Result<TableManifestTableBounds, FormatError> create(Bytes physical_first, Bytes physical_last,
                                                              Bytes internal_first, Bytes internal_last);

  const Bytes& physical_first() const { return physical_first_; }
  const Bytes& physical_last() const { return physical_last_; }
  const Bytes& internal_first() const { return internal_first_; }
  const Bytes& internal_last() const { return internal_last_; }

  bool operator==(const TableManifestTableBounds&) const = default;

 private:
  TableManifestTableBounds(Bytes pf, Bytes pl, Bytes inf, Bytes inl)
      : physical_first_(std::move(pf)), physical_last_(std::move(pl)), internal_first_(std::move(inf)),
        internal_last_(std::move(inl)) {}

  Bytes physical_first_, physical_last_, internal_first_, internal_last_;
};

// How a table came to exist. The durable table catalog records it and writes it
// into the next manifest unchanged.
struct TableManifestTableProvenance {
  enum class Kind : uint8_t {
    Flushed = 0,       // a flush output (and the tables a durable fork writes)
    Tag1 = 1,          // carried unchanged; this engine writes no such tables
    Rewritten = 2,     // a compaction rewrite output
    Materialized = 3,  // an inherited layer's rows, rewritten as the branch's own
    Tag4 = 4,          // carried unchanged; this engine writes no such tables
  };

  Kind kind = Kind::Flushed;
  core::BranchId source_branch_id;            // Materialized only
  uint64_t materialization_fork_version = 0;  // Materialized only, nonzero

  static TableManifestTableProvenance flushed() { return {Kind::Flushed, {}, 0}; }
  static TableManifestTableProvenance rewritten() { return {Kind::Rewritten, {}, 0}; }
  static TableManifestTableProvenance materialized(core::BranchId source, uint64_t fork_version) {
    return {Kind::Materialized, source, fork_version};
  }

  bool operator==(const TableManifestTableProvenance&) const = default;
};

std::string_view name(TableManifestTableProvenance::Kind kind);

// Both ends inclusive, smallest <= largest.
struct TableManifestRange {
  uint64_t smallest = 0;
  uint64_t largest = 0;

  bool operator==(const TableManifestRange&) const = default;
};

// The facts of one table object. Checked when a manifest is encoded or decoded.
struct TableManifestTableFacts {
  uint64_t byte_count = 0;        // nonzero
  uint64_t row_count = 0;         // nonzero
  uint32_t data_block_count = 0;  // 1..row_count
  TableManifestRange commit_range;
  std::optional<TableManifestRange> timestamp_range;

  bool operator==(const TableManifestTableFacts&) const = default;
};

// One immutable table file of a level.
class TableManifestTableRef {
 public:
  // Refuses a table_object that is not a table data object (InvalidValue
  // "table_object"); the other fields are checked with the whole manifest.
  static Result<TableManifestTableRef, FormatError> create(std::string table_identity, ObjectName table_object,
                                                           uint32_t order, TableManifestTableFacts facts,
                                                           TableManifestTableBounds bounds,
                                                           TableManifestTableProvenance table_provenance);

  const std::string& table_identity() const { return table_identity_; }
  const ObjectName& table_object() const { return table_object_; }
  uint32_t order() const { return order_; }
  const TableManifestTableFacts& facts() const { return facts_; }
  const TableManifestTableBounds& bounds() const { return bounds_; }
  const TableManifestTableProvenance& table_provenance() const { return table_provenance_; }

  bool operator==(const TableManifestTableRef&) const = default;

 private:
  TableManifestTableRef(std::string table_identity, ObjectName table_object, uint32_t order,
                        TableManifestTableFacts facts, TableManifestTableBounds bounds,
                        TableManifestTableProvenance table_provenance)
      : table_identity_(std::move(table_identity)), table_object_(std::move(table_object)), order_(order),
        facts_(facts), bounds_(std::move(bounds)), table_provenance_(table_provenance) {}

  std::string table_identity_;
  ObjectName table_object_;
  uint32_t order_;
  TableManifestTableFacts facts_;
  TableManifestTableBounds bounds_;
  TableManifestTableProvenance table_provenance_;
};

// One level's tables, in stored order.
class TableManifestLevel {
 public:
  // Sorts the tables canonically, then from_parts leniently.
  static Result<TableManifestLevel, FormatError> create(uint8_t level, std::vector<TableManifestTableRef> tables);
  // Validates without sorting; strict also demands ascending physical_first.
  static Result<TableManifestLevel, FormatError> from_parts(uint8_t level, std::vector<TableManifestTableRef> tables,
                                                            bool lenient);

  uint8_t level() const { return level_; }
  const std::vector<TableManifestTableRef>& tables() const { return tables_; }

  bool operator==(const TableManifestLevel&) const = default;

 private:
  TableManifestLevel(uint8_t level, std::vector<TableManifestTableRef> tables)
      : level_(level), tables_(std::move(tables)) {}

  uint8_t level_;
  std::vector<TableManifestTableRef> tables_;
};

// The tables a forked branch reads from one source branch as of its fork.
class TableManifestInheritedLayer {
 public:
  // Sorts the levels by number, then from_parts leniently.
  static Result<TableManifestInheritedLayer, FormatError> create(uint32_t order, core::BranchId source_branch_id,
                                                                 std::optional<uint64_t> source_branch_generation,
                                                                 uint64_t inherited_fork_version,
                                                                 uint8_t inherited_layer_status,
                                                                 std::vector<TableManifestLevel> levels);
  static Result<TableManifestInheritedLayer, FormatError> from_parts(uint32_t order, core::BranchId source_branch_id,
                                                                     std::optional<uint64_t> source_branch_generation,
                                                                     uint64_t inherited_fork_version,
                                                                     uint8_t inherited_layer_status,
                                                                     std::vector<TableManifestLevel> levels,
                                                                     bool lenient);

  uint32_t order() const { return order_; }
  const core::BranchId& source_branch_id() const { return source_branch_id_; }
  const std::optional<uint64_t>& source_branch_generation() const { return source_branch_generation_; }
  uint64_t inherited_fork_version() const { return inherited_fork_version_; }
  uint8_t inherited_layer_status() const { return inherited_layer_status_; }
  const std::vector<TableManifestLevel>& levels() const { return levels_; }

  bool operator==(const TableManifestInheritedLayer&) const = default;

 private:
  TableManifestInheritedLayer(uint32_t order, core::BranchId source, std::optional<uint64_t> generation,
                              uint64_t fork_version, uint8_t status, std::vector<TableManifestLevel> levels)
      : order_(order), source_branch_id_(source), source_branch_generation_(generation),
        inherited_fork_version_(fork_version), inherited_layer_status_(status), levels_(std::move(levels)) {}

  uint32_t order_;
  core::BranchId source_branch_id_;
  std::optional<uint64_t> source_branch_generation_;
  uint64_t inherited_fork_version_;
  uint8_t inherited_layer_status_;
  std::vector<TableManifestLevel> levels_;
};

// One branch's manifest. Immutable validated value; any thread may read it.
class TableManifest {
 public:
  // Sorts levels, layers and sections (stably), then from_parts leniently.
  static Result<TableManifest, FormatError> create(core::BranchId branch_id, std::optional<uint64_t> branch_generation,
                                                   uint64_t manifest_sequence, std::vector<TableManifestLevel> levels,
                                                   std::vector<TableManifestInheritedLayer> inherited_layers,
                                                   std::vector<TableManifestExtensionSection> extensions);
  static Result<TableManifest, FormatError> from_parts(core::BranchId branch_id,
                                                       std::optional<uint64_t> branch_generation,
                                                       uint64_t manifest_sequence,
                                                       std::vector<TableManifestLevel> levels,
                                                       std::vector<TableManifestInheritedLayer> inherited_layers,
                                                       std::vector<TableManifestExtensionSection> extensions,
                                                       bool lenient);

  const core::BranchId& branch_id() const { return branch_id_; }
  const std::optional<uint64_t>& branch_generation() const { return branch_generation_; }
  uint64_t manifest_sequence() const { return manifest_sequence_; }
  const std::vector<TableManifestLevel>& levels() const { return levels_; }
  const std::vector<TableManifestInheritedLayer>& inherited_layers() const { return inherited_layers_; }
  const std::vector<TableManifestExtensionSection>& extensions() const { return extensions_; }

  // Every table reference in enumeration order: own levels, then each inherited
  // layer's levels (levels and tables in stored order). The row-split section
  // follows this order. References point into this manifest.
  std::vector<std::reference_wrapper<const TableManifestTableRef>> tables_in_order() const;
  // The table objects in the same order.
  std::vector<ObjectName> table_objects() const;

  bool operator==(const TableManifest&) const = default;

 private:
  TableManifest(core::BranchId branch_id, std::optional<uint64_t> generation, uint64_t sequence,
                std::vector<TableManifestLevel> levels, std::vector<TableManifestInheritedLayer> layers,
                std::vector<TableManifestExtensionSection> extensions)
      : branch_id_(branch_id), branch_generation_(generation), manifest_sequence_(sequence),
        levels_(std::move(levels)), inherited_layers_(std::move(layers)), extensions_(std::move(extensions)) {}

  core::BranchId branch_id_;
  std::optional<uint64_t> branch_generation_;
  uint64_t manifest_sequence_;
  std::vector<TableManifestLevel> levels_;
  std::vector<TableManifestInheritedLayer> inherited_layers_;
  std::vector<TableManifestExtensionSection> extensions_;
};

Result<Bytes, FormatError> encode_table_manifest(const TableManifest& manifest);
Result<TableManifest, FormatError> decode_table_manifest(ByteSpan bytes);

std::string debug_string(const TableManifestTableRef& table);
std::string debug_string(const TableManifest& manifest);

}  // namespace morvex::storage::format::table_manifest
