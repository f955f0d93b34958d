/*
 * Builds, checks, writes and reads the manifest that lists a branch's tables by level, together
 * with the layers it inherits from other branches. The create functions sort their input and then
 * validate it leniently; the decoder keeps the stored order and validates strictly, and the
 * encoder runs the strict rules again before writing. Parts are built from the inside out: table
 * references into levels, levels into layers, and everything into a manifest, where uniqueness and
 * the total table limit are checked across all parts.
 */
#include "storage/format/table_manifest.h"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_set>
#include <utility>

#include "core/enum_names.h"
#include "storage/format/crc32.h"
#include "storage/layout.h"

namespace morvex::storage::format::table_manifest {
namespace {

constexpr std::string_view kFormat = "table_manifest";
constexpr std::string_view kMagic = "MVTM";
constexpr uint32_t kVersion = 1;
constexpr size_t kMaxTableObjectBytes = kMaxObjectNameBytes;

std::unexpected<FormatError> invalid_value(std::string_view field) {
  return std::unexpected(FormatError::invalid_value(field));
}
std::unexpected<FormatError> invalid_length(std::string_view field) {
  return std::unexpected(FormatError::invalid_length(field));
}

// The table data shape of a name, or none for anything else (a branch
// manifest, another family, or a name that fails to classify).
std::optional<TableObjectShape> table_data_shape(const ObjectName& name) {
  // The classifier's answer is wrapped twice: the outer layer says whether the name could be
  // classified, the inner one whether it is a table object at all. Both must hold a value before
  // the kind can be read, and the return unwraps both.
  auto shape = ObjectLayout::classify_table_object(name);
  if (!shape || !shape->has_value() || (*shape)->kind != TableObjectShape::Kind::TableData) return std::nullopt;
  return **shape;
}

bool is_valid_table_identity(const std::string& identity) { return !table_identity_fault(identity).has_value(); }

// The tables of one level.
Result<void, FormatError> validate_level_tables(uint8_t level, const std::vector<TableManifestTableRef>& tables,
                                                bool lenient) {
  if (tables.size() > kMaxTablesPerLevel) return invalid_length("table_count");
  for (size_t i = 0; i < tables.size(); ++i) {
    const TableManifestTableRef& t = tables[i];
    // The stored order must equal the position, so a level's tables are numbered 0, 1, 2 and so
    // on. This refuses gaps and duplicates as well as a wrong sequence.
    if (t.order() != i) return invalid_value("table_order");
    // Level 0 tables may cover overlapping key ranges, so only their numbering is checked. The
    // first table of other levels has no predecessor to compare with.
    if (level == 0 || i == 0) continue;
    const TableManifestTableBounds& prev = tables[i - 1].bounds();
    // Leniency changes the error, not the outcome. Bounds have first <= last, so a table that
    // starts at or before its predecessor also fails the overlap test below: d..f followed by a..b
    // is physical_range_order when strict and physical_range_overlap when lenient.
    if (!lenient && !(prev.physical_first() < t.bounds().physical_first())) return invalid_value("physical_range_order");
    // Bounds are inclusive, so a..c followed by c..f is refused for sharing c. Checking neighbours
    // covers the whole level because the ranges ascend.
    if (!(prev.physical_last() < t.bounds().physical_first())) return invalid_value("physical_range_overlap");
  }
  return {};
}

// A list of levels (own, or one inherited layer's).
Result<void, FormatError> validate_levels(const std::vector<TableManifestLevel>& levels, bool lenient) {
  if (levels.size() > kMaxManifestLevels) return invalid_length("level_count");
  // One slot for each value a uint8_t can take, so any level number is a valid index.
  std::array<bool, 256> seen{};
  for (size_t i = 0; i < levels.size(); ++i) {
    uint8_t number = levels[i].level();
    if (seen[number]) return invalid_value("level");
    seen[number] = true;
    // Together with the duplicate test this makes strict levels strictly ascending. Gaps are
    // allowed: 0, 2, 5 passes, while 2, 0 fails here and 0, 0 fails above as a duplicate.
    if (!lenient && i > 0 && number < levels[i - 1].level()) return invalid_value("level_order");
    MORVEX_TRY(validate_level_tables(number, levels[i].tables(), lenient));
  }
  return {};
}

// The inherited layers.
Result<void, FormatError> validate_layers(const std::vector<TableManifestInheritedLayer>& layers, bool lenient) {
  if (layers.size() > kMaxInheritedLayers) return invalid_length("inherited_layer_count");
  // A layer is identified by source branch and fork version together, so the same branch may
  // appear twice if it was inherited at different versions.
  std::set<std::pair<core::BranchId, uint64_t>> sources;
  for (size_t i = 0; i < layers.size(); ++i) {
    const TableManifestInheritedLayer& layer = layers[i];
    if (layer.order() != i) return invalid_value("inherited_layer_order");
    if (!sources.emplace(layer.source_branch_id(), layer.inherited_fork_version()).second)
      return invalid_value("inherited_layer_source");
    // A layer's levels were checked when it was built, but possibly leniently. Repeating the check
    // here applies the mode of the manifest as a whole.
    MORVEX_TRY(validate_levels(layer.levels(), lenient));
  }
  return {};
}

// The object names of one list of levels: each is a table data object under `branch`.
Result<void, FormatError> validate_table_objects(const std::vector<TableManifestLevel>& levels,
                                                 const core::BranchId& branch) {
  const std::string branch_text = core::to_string(branch);
  for (const TableManifestLevel& level : levels) {
    for (const TableManifestTableRef& t : level.tables()) {
      // TableManifestTableRef::create admitted only table data names
      // ("tables/<branch>/l<level>/<id>"), so the branch is the second component.
      std::string_view text = t.table_object().view();
      // For "tables/ab12/l1/x" the slashes are at 6 and 11, so the branch is the 4 characters from
      // 7. A missing first slash is passed on as npos, because npos + 1 would wrap to 0 and
      // restart the search.
      size_t first = text.find('/');
      size_t second = first == std::string_view::npos ? first : text.find('/', first + 1);
      if (second == std::string_view::npos) return invalid_value("table_object");
      if (text.substr(first + 1, second - first - 1) != branch_text) return invalid_value("table_object_branch");
    }
  }
  return {};
}

// A whole manifest: its sequence and generation, the levels, inherited
// layers and extension sections, the object names, and table identities and
// objects unique across all of them within the total table limit.
Result<void, FormatError> validate_manifest(const core::BranchId& branch_id,
                                            const std::optional<uint64_t>& branch_generation,
                                            uint64_t manifest_sequence, const std::vector<TableManifestLevel>& levels,
                                            const std::vector<TableManifestInheritedLayer>& layers,
                                            const std::vector<TableManifestExtensionSection>& extensions,
                                            bool lenient) {
  // Zero is not a usable sequence number, so a manifest that was never given one is refused.
  if (manifest_sequence == 0) return invalid_value("manifest_sequence");
  if (branch_generation && *branch_generation == 0) return invalid_value("branch_generation");
  MORVEX_TRY(validate_levels(levels, lenient));
  MORVEX_TRY(validate_layers(layers, lenient));
  // The flag has the opposite sense here: validate_extensions takes true for strict.
  MORVEX_TRY(validate_extensions(extensions, !lenient));
  // A branch's own tables must be named under that branch, while inherited tables keep the names
  // they have under their source branch. The two groups are therefore checked against different
  // ids.
  MORVEX_TRY(validate_table_objects(levels, branch_id));
  for (const TableManifestInheritedLayer& layer : layers)
    MORVEX_TRY(validate_table_objects(layer.levels(), layer.source_branch_id()));

  // Counted only to size the sets below. The reservation is capped at one past the limit, because
  // the check stops at the first table beyond it and no larger set can arise.
  size_t declared = 0;
  for (const TableManifestLevel& level : levels) declared += level.tables().size();
  for (const TableManifestInheritedLayer& layer : layers)
    for (const TableManifestLevel& level : layer.levels()) declared += level.tables().size();
  // The sets hold views and not copies, so the strings inside levels and layers must stay in place
  // while the check runs.
  std::unordered_set<std::string_view> identities, objects;
  identities.reserve(std::min(declared, kMaxManifestTables + 1));
  objects.reserve(std::min(declared, kMaxManifestTables + 1));
  size_t total = 0;
  // The sets and the running total are shared by all calls, so a table that appears both in the
  // branch's own levels and in an inherited layer is caught as a duplicate.
  auto check = [&](const std::vector<TableManifestLevel>& lv) -> Result<void, FormatError> {
    for (const TableManifestLevel& level : lv) {
      for (const TableManifestTableRef& t : level.tables()) {
        if (++total > kMaxManifestTables) return invalid_length("total_table_count");
        if (!identities.insert(t.table_identity()).second) return invalid_value("table_identity");
        if (!objects.insert(t.table_object().view()).second) return invalid_value("table_object");
      }
    }
    return {};
  };
  MORVEX_TRY(check(levels));
  for (const TableManifestInheritedLayer& layer : layers) MORVEX_TRY(check(layer.levels()));
  return {};
}

// The per-table checks the decoder applies, in its order. The encoder runs
// them too, so that no manifest is written that could not be read back.
Result<void, FormatError> validate_facts(const TableManifestTableFacts& f) {
  if (f.byte_count == 0) return invalid_value("byte_count");
  if (f.row_count == 0) return invalid_value("row_count");
  // A data block accounts for at least one row, so there cannot be more blocks than rows: 3 rows
  // in 4 blocks is refused.
  if (f.data_block_count == 0 || f.data_block_count > f.row_count) return invalid_value("data_block_count");
  if (f.commit_range.largest < f.commit_range.smallest) return invalid_value("commit_range");
  if (f.timestamp_range && f.timestamp_range->largest < f.timestamp_range->smallest)
    return invalid_value("timestamp_range");
  return {};
}

// Repeats what read_table_ref demands of a stored table. It is needed because
// TableManifestTableRef::create looks only at the object name, so a reference built in memory may
// carry an identity, facts or provenance that have not been checked yet.
Result<void, FormatError> check_table_for_writing(const TableManifestTableRef& t) {
  const std::string& identity = t.table_identity();
  if (identity.empty() || identity.size() > kMaxTableIdentityBytes) return invalid_length("table_identity");
  if (!is_valid_utf8(as_bytes(identity))) return std::unexpected(FormatError::invalid_utf8("table_identity"));
  if (!is_valid_table_identity(identity)) return invalid_value("table_identity");
  if (t.table_object().size() == 0 || t.table_object().size() > kMaxTableObjectBytes)
    return invalid_length("table_object");
  MORVEX_TRY(validate_facts(t.facts()));
  const TableManifestTableBounds& b = t.bounds();
  if (b.physical_first().size() > kMaxTableBoundBytes) return invalid_length("physical_first");
  if (b.physical_last().size() > kMaxTableBoundBytes) return invalid_length("physical_last");
  if (b.internal_first().size() > kMaxTableBoundBytes) return invalid_length("internal_first");
  if (b.internal_last().size() > kMaxTableBoundBytes) return invalid_length("internal_last");
  const TableManifestTableProvenance& p = t.table_provenance();
  // An enum variable can hold a number that has no named kind. Tags above 4 are refused by the
  // decoder, so they are stopped before they are written.
  if (static_cast<uint8_t>(p.kind) > 4) return invalid_value("table_provenance");
  if (p.kind == TableManifestTableProvenance::Kind::Materialized && p.materialization_fork_version == 0)
    return invalid_value("materialization_fork_version");
  return {};
}

// Takes 9 bytes whether or not there is a value, with zeros standing in for an absent one. A
// present zero could not be read back, so it has to be refused before this is called.
void write_optional_u64(ByteWriter& w, const std::optional<uint64_t>& v) {
  w.u8(v ? 1 : 0);
  w.u64(v.value_or(0));
}

// Writes each level as its number, its table count and its tables. The field order has to match
// read_level and read_table_ref exactly, as nothing in the bytes names the fields. On failure the
// buffer keeps what was already written, so the caller must drop it.
Result<void, FormatError> write_levels(ByteWriter& w, const std::vector<TableManifestLevel>& levels) {
  for (const TableManifestLevel& level : levels) {
    w.u8(level.level());
    if (level.tables().size() > std::numeric_limits<uint32_t>::max()) return invalid_length("table_count");
    w.u32(static_cast<uint32_t>(level.tables().size()));
    for (const TableManifestTableRef& t : level.tables()) {
      // Runs before the first byte of this table is written.
      MORVEX_TRY(check_table_for_writing(t));
      const TableManifestTableFacts& f = t.facts();
      const TableManifestTableBounds& b = t.bounds();
      MORVEX_TRY(w.bounded_string("table_identity", t.table_identity(), kMaxTableIdentityBytes));
      MORVEX_TRY(w.bounded_string("table_object", t.table_object().view(), kMaxTableObjectBytes));
      w.u32(t.order());
      w.u64(f.byte_count);
      w.u64(f.row_count);
      w.u32(f.data_block_count);
      w.u64(f.commit_range.smallest);
      w.u64(f.commit_range.largest);
      // The presence byte and both ends are written in any case, so the fields that follow do not
      // shift when there is no range.
      w.u8(f.timestamp_range ? 1 : 0);
      w.u64(f.timestamp_range ? f.timestamp_range->smallest : 0);
      w.u64(f.timestamp_range ? f.timestamp_range->largest : 0);
      MORVEX_TRY(w.bounded_bytes("physical_first", b.physical_first(), kMaxTableBoundBytes));
      MORVEX_TRY(w.bounded_bytes("physical_last", b.physical_last(), kMaxTableBoundBytes));
      MORVEX_TRY(w.bounded_bytes("internal_first", b.internal_first(), kMaxTableBoundBytes));
      MORVEX_TRY(w.bounded_bytes("internal_last", b.internal_last(), kMaxTableBoundBytes));
      const TableManifestTableProvenance& p = t.table_provenance();
      w.u8(static_cast<uint8_t>(p.kind));
      // Only this kind carries a source branch and fork version, 16 + 8 = 24 more bytes. The tag
      // goes first because the reader needs it to know whether they follow.
      if (p.kind == TableManifestTableProvenance::Kind::Materialized) {
        w.bytes(p.source_branch_id.bytes());
        w.u64(p.materialization_fork_version);
      }
    }
  }
  return {};
}

Result<core::BranchId, FormatError> read_branch_id(ByteReader& r) {
  MORVEX_ASSIGN_OR_RETURN(ByteSpan raw, r.bytes(16));
  core::BranchId::Bytes bytes;
  // The bytes are copied, so the id does not depend on the input buffer.
  std::copy(raw.begin(), raw.end(), bytes.begin());
  return core::BranchId(bytes);
}

// A presence byte and a u64 that is nonzero exactly when present.
Result<std::optional<uint64_t>, FormatError> read_optional_u64(ByteReader& r, std::string_view field) {
  MORVEX_ASSIGN_OR_RETURN(bool present, r.boolean(field));
  MORVEX_ASSIGN_OR_RETURN(uint64_t value, r.u64());
  // The flag and the value must agree: present with 0 and absent with 7 are both refused. That
  // leaves a single encoding for each state.
  if (present != (value != 0)) return invalid_value(field);
  return present ? std::optional<uint64_t>(value) : std::nullopt;
}

Result<Bytes, FormatError> read_bound(ByteReader& r, std::string_view field) {
  MORVEX_ASSIGN_OR_RETURN(ByteSpan raw, r.bounded_bytes(field, kMaxTableBoundBytes));
  // The bound is copied out of the input, since the table reference owns its keys and may outlive
  // the buffer.
  return Bytes(raw.begin(), raw.end());
}

// Reads one table in the order write_levels wrote it. Each group of fields is checked as soon as
// it is complete, so the error names the first bad group and later fields are not parsed.
Result<TableManifestTableRef, FormatError> read_table_ref(ByteReader& r) {
  MORVEX_ASSIGN_OR_RETURN(std::string identity, r.bounded_string("table_identity", kMaxTableIdentityBytes));
  if (!is_valid_table_identity(identity)) return invalid_value("table_identity");
  MORVEX_ASSIGN_OR_RETURN(std::string object_text, r.bounded_string("table_object", kMaxTableObjectBytes));
  // Whatever the reason a name is refused, it is reported as a bad value of this field, so the
  // decoder's errors stay in one form.
  auto object = ObjectName::create(std::move(object_text));
  if (!object) return invalid_value("table_object");

  TableManifestTableFacts facts;
  MORVEX_ASSIGN_OR_RETURN(uint32_t order, r.u32());
  MORVEX_ASSIGN_OR_RETURN(facts.byte_count, r.u64());
  MORVEX_ASSIGN_OR_RETURN(facts.row_count, r.u64());
  MORVEX_ASSIGN_OR_RETURN(facts.data_block_count, r.u32());
  MORVEX_ASSIGN_OR_RETURN(facts.commit_range.smallest, r.u64());
  MORVEX_ASSIGN_OR_RETURN(facts.commit_range.largest, r.u64());
  MORVEX_ASSIGN_OR_RETURN(bool ts_present, r.boolean("timestamp_range_present"));
  MORVEX_ASSIGN_OR_RETURN(uint64_t ts_smallest, r.u64());
  MORVEX_ASSIGN_OR_RETURN(uint64_t ts_largest, r.u64());
  // An absent range must have zero ends, so leftover values are not silently dropped. Unlike the
  // optional u64 above, a present range may hold zeros, and 0..0 is accepted.
  if (!ts_present && (ts_smallest != 0 || ts_largest != 0)) return invalid_value("timestamp_range");
  if (ts_present) facts.timestamp_range = TableManifestRange{ts_smallest, ts_largest};
  MORVEX_TRY(validate_facts(facts));

  MORVEX_ASSIGN_OR_RETURN(Bytes physical_first, read_bound(r, "physical_first"));
  MORVEX_ASSIGN_OR_RETURN(Bytes physical_last, read_bound(r, "physical_last"));
  MORVEX_ASSIGN_OR_RETURN(Bytes internal_first, read_bound(r, "internal_first"));
  MORVEX_ASSIGN_OR_RETURN(Bytes internal_last, read_bound(r, "internal_last"));
  // Empty keys and reversed ranges are refused by create; read_bound limits only the size.
  MORVEX_ASSIGN_OR_RETURN(TableManifestTableBounds bounds,
                          TableManifestTableBounds::create(std::move(physical_first), std::move(physical_last),
                                                           std::move(internal_first), std::move(internal_last)));

  TableManifestTableProvenance provenance;
  MORVEX_ASSIGN_OR_RETURN(uint8_t tag, r.u8());
  // Tested before the cast, so that kind cannot take a value the decoder does not know.
  if (tag > 4) return invalid_value("table_provenance");
  provenance.kind = static_cast<TableManifestTableProvenance::Kind>(tag);
  // For the other kinds the source branch and fork version keep their defaults and no bytes are
  // consumed for them.
  if (provenance.kind == TableManifestTableProvenance::Kind::Materialized) {
    MORVEX_ASSIGN_OR_RETURN(provenance.source_branch_id, read_branch_id(r));
    MORVEX_ASSIGN_OR_RETURN(provenance.materialization_fork_version, r.u64());
    if (provenance.materialization_fork_version == 0) return invalid_value("materialization_fork_version");
  }
  return TableManifestTableRef::create(std::move(identity), std::move(*object), order, facts, std::move(bounds),
                                       provenance);
}

Result<TableManifestLevel, FormatError> read_level(ByteReader& r) {
  MORVEX_ASSIGN_OR_RETURN(uint8_t number, r.u8());
  MORVEX_ASSIGN_OR_RETURN(uint32_t count, r.u32());
  // The limit comes first, so that the size estimate below is worked out from a bounded count.
  if (count > kMaxTablesPerLevel) return invalid_length("table_count");
  // Refuse a count the remaining bytes cannot hold before setting room aside.
  if (count != 0 && r.remaining() < kMinTableRefBytes * count)
    return std::unexpected(FormatError::insufficient_bytes(kFormat, kMinTableRefBytes * count, r.remaining()));
  std::vector<TableManifestTableRef> tables;
  tables.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    MORVEX_ASSIGN_OR_RETURN(TableManifestTableRef t, read_table_ref(r));
    tables.push_back(std::move(t));
  }
  // Strict, so the tables are accepted only in the order they were stored. Sorting them here would
  // hide a damaged or wrongly written list.
  return TableManifestLevel::from_parts(number, std::move(tables), /*lenient=*/false);
}

Result<std::vector<TableManifestLevel>, FormatError> read_levels(ByteReader& r, uint32_t count) {
  std::vector<TableManifestLevel> levels;
  // Reserves on the strength of count alone, so callers must have held it to kMaxManifestLevels.
  // Both the layer reader and the manifest decoder do so.
  levels.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    MORVEX_ASSIGN_OR_RETURN(TableManifestLevel level, read_level(r));
    levels.push_back(std::move(level));
  }
  return levels;
}

// Reads an inherited layer: a fixed head, then levels in the same form as the branch's own. A zero
// fork version is not caught while reading but by from_parts at the end.
Result<TableManifestInheritedLayer, FormatError> read_layer(ByteReader& r) {
  MORVEX_ASSIGN_OR_RETURN(uint32_t order, r.u32());
  MORVEX_ASSIGN_OR_RETURN(core::BranchId source, read_branch_id(r));
  MORVEX_ASSIGN_OR_RETURN(std::optional<uint64_t> generation, read_optional_u64(r, "source_branch_generation"));
  MORVEX_ASSIGN_OR_RETURN(uint64_t fork_version, r.u64());
  MORVEX_ASSIGN_OR_RETURN(uint8_t status, r.u8());
  // The status is carried as a plain byte, so its range is tested here; from_parts accepts any
  // value.
  if (status > kMaxInheritedLayerStatus) return invalid_value("inherited_layer_status");
  MORVEX_ASSIGN_OR_RETURN(uint32_t level_count, r.u32());
  if (level_count > kMaxManifestLevels) return invalid_length("inherited_level_count");
  MORVEX_ASSIGN_OR_RETURN(std::vector<TableManifestLevel> levels, read_levels(r, level_count));
  return TableManifestInheritedLayer::from_parts(order, source, generation, fork_version, status, std::move(levels),
                                                 /*lenient=*/false);
}

}  // namespace

constexpr core::EnumName<TableManifestTableProvenance::Kind> kTableManifestTableProvenanceKindNames[] = {
    {TableManifestTableProvenance::Kind::Flushed, "flushed"},
    {TableManifestTableProvenance::Kind::Tag1, "tag1"},
    {TableManifestTableProvenance::Kind::Rewritten, "rewritten"},
    {TableManifestTableProvenance::Kind::Materialized, "materialized"},
    {TableManifestTableProvenance::Kind::Tag4, "tag4"},
};
// A kind that is not in the table comes back as "unknown", so a bad value can still be printed.
std::string_view name(TableManifestTableProvenance::Kind kind) {
  return core::enum_name(kTableManifestTableProvenanceKindNames, kind, "unknown");
}

Result<TableManifestTableBounds, FormatError> TableManifestTableBounds::create(Bytes physical_first,
                                                                               Bytes physical_last,
                                                                               Bytes internal_first,
                                                                               Bytes internal_last) {
  // Both ends of a range must be non-empty and within the limit. Equal ends are fine, as for a
  // table that holds one key. The physical pair is judged before the internal pair, so when both
  // are bad the physical fault is reported.
  auto bad_len = [](const Bytes& k) { return k.empty() || k.size() > kMaxTableBoundBytes; };
  if (bad_len(physical_first) || bad_len(physical_last)) return invalid_length("physical_bounds");
  if (physical_last < physical_first) return invalid_value("physical_bounds");
  if (bad_len(internal_first) || bad_len(internal_last)) return invalid_length("internal_bounds");
  if (internal_last < internal_first) return invalid_value("internal_bounds");
  return TableManifestTableBounds(std::move(physical_first), std::move(physical_last), std::move(internal_first),
                                  std::move(internal_last));
}

Result<TableManifestTableRef, FormatError> TableManifestTableRef::create(std::string table_identity,
                                                                         ObjectName table_object, uint32_t order,
                                                                         TableManifestTableFacts facts,
                                                                         TableManifestTableBounds bounds,
                                                                         TableManifestTableProvenance provenance) {
  // The object name is the only thing checked here, and validate_table_objects relies on its
  // shape. The order is checked by the level, the facts by the reader or the encoder.
  if (!table_data_shape(table_object)) return invalid_value("table_object");
  return TableManifestTableRef(std::move(table_identity), std::move(table_object), order, facts, std::move(bounds),
                               provenance);
}

Result<TableManifestLevel, FormatError> TableManifestLevel::create(uint8_t level,
                                                                   std::vector<TableManifestTableRef> tables) {
  if (level == 0) {
    // Level 0 has no key order, so the given numbers decide: 2, 0, 1 becomes 0, 1, 2. A repeated
    // or missing number survives the sort and is refused by from_parts.
    std::stable_sort(tables.begin(), tables.end(),
                     [](const auto& a, const auto& b) { return a.order() < b.order(); });
  } else {
    // Other levels are sorted by first key, with the number only breaking ties. The numbers are
    // not reassigned, so they must already follow the keys: table 0 starting at m and table 1
    // starting at a sort to a, m and are then refused as table_order.
    std::stable_sort(tables.begin(), tables.end(), [](const auto& a, const auto& b) {
      if (a.bounds().physical_first() != b.bounds().physical_first())
        return a.bounds().physical_first() < b.bounds().physical_first();
      return a.order() < b.order();
    });
  }
  return from_parts(level, std::move(tables), /*lenient=*/true);
}

Result<TableManifestLevel, FormatError> TableManifestLevel::from_parts(uint8_t level,
                                                                       std::vector<TableManifestTableRef> tables,
                                                                       bool lenient) {
  // The one gate to the constructor in this code, for sorted and for decoded tables alike.
  MORVEX_TRY(validate_level_tables(level, tables, lenient));
  return TableManifestLevel(level, std::move(tables));
}

Result<TableManifestInheritedLayer, FormatError> TableManifestInheritedLayer::create(
    uint32_t order, core::BranchId source_branch_id, std::optional<uint64_t> source_branch_generation,
    uint64_t inherited_fork_version, uint8_t inherited_layer_status, std::vector<TableManifestLevel> levels) {
  // Levels may be given in any order. Two with the same number end up side by side and are refused
  // by validate_levels.
  std::stable_sort(levels.begin(), levels.end(), [](const auto& a, const auto& b) { return a.level() < b.level(); });
  return from_parts(order, source_branch_id, source_branch_generation, inherited_fork_version, inherited_layer_status,
                    std::move(levels), /*lenient=*/true);
}

Result<TableManifestInheritedLayer, FormatError> TableManifestInheritedLayer::from_parts(
    uint32_t order, core::BranchId source_branch_id, std::optional<uint64_t> source_branch_generation,
    uint64_t inherited_fork_version, uint8_t inherited_layer_status, std::vector<TableManifestLevel> levels,
    bool lenient) {
  // An absent generation is fine but a present zero is not, because the stored form uses zero for
  // absence and could not tell them apart.
  if (source_branch_generation && *source_branch_generation == 0) return invalid_value("source_branch_generation");
  if (inherited_fork_version == 0) return invalid_value("inherited_fork_version");
  MORVEX_TRY(validate_levels(levels, lenient));
  return TableManifestInheritedLayer(order, source_branch_id, source_branch_generation, inherited_fork_version,
                                     inherited_layer_status, std::move(levels));
}

Result<TableManifest, FormatError> TableManifest::create(core::BranchId branch_id,
                                                         std::optional<uint64_t> branch_generation,
                                                         uint64_t manifest_sequence,
                                                         std::vector<TableManifestLevel> levels,
                                                         std::vector<TableManifestInheritedLayer> inherited_layers,
                                                         std::vector<TableManifestExtensionSection> extensions) {
  // Puts the parts in the order the strict rules ask for, so that a manifest made here can later
  // pass the encoder. Sorting repairs only the sequence: layer numbers must still come out as 0,
  // 1, 2 and duplicate levels are still refused.
  std::stable_sort(levels.begin(), levels.end(), [](const auto& a, const auto& b) { return a.level() < b.level(); });
  std::stable_sort(inherited_layers.begin(), inherited_layers.end(),
                   [](const auto& a, const auto& b) { return a.order() < b.order(); });
  std::stable_sort(extensions.begin(), extensions.end(),
                   [](const auto& a, const auto& b) { return a.kind() < b.kind(); });
  return from_parts(branch_id, branch_generation, manifest_sequence, std::move(levels), std::move(inherited_layers),
                    std::move(extensions), /*lenient=*/true);
}

Result<TableManifest, FormatError> TableManifest::from_parts(core::BranchId branch_id,
                                                             std::optional<uint64_t> branch_generation,
                                                             uint64_t manifest_sequence,
                                                             std::vector<TableManifestLevel> levels,
                                                             std::vector<TableManifestInheritedLayer> inherited_layers,
                                                             std::vector<TableManifestExtensionSection> extensions,
                                                             bool lenient) {
  // Validation only reads the vectors; they are moved into the manifest after it has passed.
  MORVEX_TRY(validate_manifest(branch_id, branch_generation, manifest_sequence, levels, inherited_layers, extensions,
                               lenient));
  return TableManifest(branch_id, branch_generation, manifest_sequence, std::move(levels),
                       std::move(inherited_layers), std::move(extensions));
}

// Lists the branch's own tables first, then those of each inherited layer, following level and
// table order within each. The result refers to tables inside this manifest, so it must not be
// used after the manifest is gone.
std::vector<std::reference_wrapper<const TableManifestTableRef>> TableManifest::tables_in_order() const {
  std::vector<std::reference_wrapper<const TableManifestTableRef>> out;
  auto add = [&](const std::vector<TableManifestLevel>& levels) {
    for (const TableManifestLevel& level : levels)
      for (const TableManifestTableRef& t : level.tables()) out.emplace_back(t);
  };
  add(levels_);
  for (const TableManifestInheritedLayer& layer : inherited_layers_) add(layer.levels());
  return out;
}

std::vector<ObjectName> TableManifest::table_objects() const {
  std::vector<ObjectName> out;
  // Names are copied out, one per table. There are no repeats, as validation refuses a manifest
  // that lists an object twice.
  for (const TableManifestTableRef& t : tables_in_order()) out.push_back(t.table_object());
  return out;
}

Result<Bytes, FormatError> encode_table_manifest(const TableManifest& m) {
  // Validates strictly even though the manifest was validated when built, because create does so
  // leniently. What passes here also meets the rules that the decoder applies at its end.
  MORVEX_TRY(validate_manifest(m.branch_id(), m.branch_generation(), m.manifest_sequence(), m.levels(),
                               m.inherited_layers(), m.extensions(), /*lenient=*/false));
  Bytes out;
  ByteWriter w(out);
  w.bytes(kMagic);
  w.u32(kVersion);
  w.bytes(m.branch_id().bytes());
  if (m.branch_generation() && *m.branch_generation() == 0) return invalid_value("branch_generation");
  write_optional_u64(w, m.branch_generation());
  w.u64(m.manifest_sequence());
  // The three counts stand together ahead of the bodies, which lets the decoder refuse an
  // excessive count before it parses a single level.
  w.u32(static_cast<uint32_t>(m.levels().size()));
  w.u32(static_cast<uint32_t>(m.inherited_layers().size()));
  w.u32(static_cast<uint32_t>(m.extensions().size()));
  MORVEX_TRY(write_levels(w, m.levels()));
  for (const TableManifestInheritedLayer& layer : m.inherited_layers()) {
    // The decoder refuses any other status; write none it would refuse.
    if (layer.inherited_layer_status() > kMaxInheritedLayerStatus) return invalid_value("inherited_layer_status");
    w.u32(layer.order());
    w.bytes(layer.source_branch_id().bytes());
    write_optional_u64(w, layer.source_branch_generation());
    w.u64(layer.inherited_fork_version());
    w.u8(layer.inherited_layer_status());
    if (layer.levels().size() > kMaxManifestLevels) return invalid_length("inherited_level_count");
    w.u32(static_cast<uint32_t>(layer.levels().size()));
    MORVEX_TRY(write_levels(w, layer.levels()));
  }
  // Sections are appended to out directly and not through w. That works because w writes into the
  // same buffer, so the bytes stay in sequence.
  for (const TableManifestExtensionSection& section : m.extensions()) MORVEX_TRY(encode_extension_section(section, out));
  // The checksum is computed before it is appended, so it covers everything from the magic to the
  // last section but not itself.
  w.u32(crc32(out));
  return out;
}

Result<TableManifest, FormatError> decode_table_manifest(ByteSpan bytes) {
  // The reader that comes back continues at the branch id, the field the encoder writes after the
  // magic and version.
  MORVEX_ASSIGN_OR_RETURN(ByteReader r, open_checksummed_object(bytes, kFormat, kTableManifestMinBytes, kMagic));

  MORVEX_ASSIGN_OR_RETURN(core::BranchId branch_id, read_branch_id(r));
  MORVEX_ASSIGN_OR_RETURN(std::optional<uint64_t> generation, read_optional_u64(r, "branch_generation"));
  MORVEX_ASSIGN_OR_RETURN(uint64_t sequence, r.u64());
  // Each count is held to its limit as it is read, because the loops and reservations below depend
  // on it.
  MORVEX_ASSIGN_OR_RETURN(uint32_t level_count, r.u32());
  if (level_count > kMaxManifestLevels) return invalid_length("level_count");
  MORVEX_ASSIGN_OR_RETURN(uint32_t layer_count, r.u32());
  if (layer_count > kMaxInheritedLayers) return invalid_length("inherited_layer_count");
  MORVEX_ASSIGN_OR_RETURN(uint32_t extension_count, r.u32());
  if (extension_count > kMaxExtensionSections) return invalid_length("extension_count");

  MORVEX_ASSIGN_OR_RETURN(std::vector<TableManifestLevel> levels, read_levels(r, level_count));
  std::vector<TableManifestInheritedLayer> layers;
  // A layer takes at least 42 bytes: order 4, branch 16, generation 9, fork version 8, status 1
  // and level count 4. With 420 bytes left, room for at most 10 is reserved, whatever the count
  // claims. This limits only the reservation; the loop still attempts every declared layer.
  layers.reserve(std::min<size_t>(layer_count, r.remaining() / 42));
  for (uint32_t i = 0; i < layer_count; ++i) {
    MORVEX_ASSIGN_OR_RETURN(TableManifestInheritedLayer layer, read_layer(r));
    layers.push_back(std::move(layer));
  }
  std::vector<TableManifestExtensionSection> extensions;
  extensions.reserve(extension_count);
  for (uint32_t i = 0; i < extension_count; ++i) {
    MORVEX_ASSIGN_OR_RETURN(TableManifestExtensionSection section, decode_extension_section(r));
    extensions.push_back(std::move(section));
  }
  MORVEX_TRY(r.finish());
  // Uniqueness, object names and the total table limit span the whole manifest, so they can only
  // be judged now that all parts are present.
  return TableManifest::from_parts(branch_id, generation, sequence, std::move(levels), std::move(layers),
                                   std::move(extensions), /*lenient=*/false);
}

std::string debug_string(const TableManifestTableRef& t) {
  const TableManifestTableFacts& f = t.facts();
  // A range prints as Some(5..9) and a missing one as None, which keeps it distinct from a real
  // range of 0..0.
  std::string ts = f.timestamp_range ? "Some(" + std::to_string(f.timestamp_range->smallest) + ".." +
                                           std::to_string(f.timestamp_range->largest) + ")"
                                     : std::string("None");
  // The key bounds are left out of the text, so two references that differ only in their bounds
  // print alike.
  return "TableManifestTableRef { table_identity: \"" + t.table_identity() + "\", table_object: \"" +
         t.table_object().text() + "\", order: " + std::to_string(t.order()) +
         ", byte_count: " + std::to_string(f.byte_count) + ", row_count: " + std::to_string(f.row_count) +
         ", data_block_count: " + std::to_string(f.data_block_count) +
         ", commit_range: " + std::to_string(f.commit_range.smallest) + ".." + std::to_string(f.commit_range.largest) +
         ", timestamp_range: " + ts + ", table_provenance: " + std::string(name(t.table_provenance().kind)) + " }";
}

std::string debug_string(const TableManifest& m) {
  std::string out = "TableManifest { branch_id: " + core::to_string(m.branch_id()) +
                    ", manifest_sequence: " + std::to_string(m.manifest_sequence()) + ", levels: [";
  // Levels are shown as number and table count: level 0 with 3 tables and level 1 with 2 print as
  // l0:3, l1:2. The tables themselves are not listed.
  for (size_t i = 0; i < m.levels().size(); ++i)
    out += (i ? ", " : "") + std::string("l") + std::to_string(m.levels()[i].level()) + ":" +
           std::to_string(m.levels()[i].tables().size());
  out += "], inherited_layers: " + std::to_string(m.inherited_layers().size()) + ", extensions: [";
  for (size_t i = 0; i < m.extensions().size(); ++i) out += (i ? ", " : "") + m.extensions()[i].kind();
  return out + "] }";
}

std::optional<std::string_view> table_identity_fault(std::string_view identity) {
  // Returns the reason an identity is refused, or nothing if it is acceptable. The reasons are
  // string literals, so the view stays valid. Length limits are left to the reader and the
  // encoder.
  if (identity.empty()) return "must not be empty";
  // The length 2 is given explicitly because the set contains a NUL byte; built from the bare
  // literal, the view would end before it and only the slash would be looked for.
  if (identity.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
    return "must be an opaque single component";
  return std::nullopt;
}

}  // namespace morvex::storage::format::table_manifest
