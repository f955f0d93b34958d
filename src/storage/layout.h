// ObjectLayout: the database's naming scheme. One builder per object family
// turns typed identifiers into a validated ObjectName, and classifiers parse a
// listed name back into typed parts. Every service that names an object goes
// through here, so no caller formats a name by hand and every name a service
// writes is one the classifiers recognise again.
//
// Families by first component: manifest/, wal/, tables/, snapshots/, tmp/,
// quarantine/, locks/, meta/.
//
// Everything here is a stateless pure function; any thread may call it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage/object.h"

namespace morvex::storage {

enum class ObjectFamily : uint8_t {
  Manifest,
  Wal,
  Tables,
  Snapshots,
  Temporary,
  Quarantine,
  Locks,
  Meta,
};

// The family's first name component ("manifest", "wal", ..., "tmp" for Temporary).
std::string_view family_word(ObjectFamily family);
inline std::string to_string(ObjectFamily family) { return std::string(family_word(family)); }
// The variant name ("Temporary").
std::string debug_string(ObjectFamily family);
// The family whose word equals the name's first component exactly (case matters).
std::optional<ObjectFamily> family_from_object_name(const ObjectName& name);

// The error of every layout builder and classifier. Roles and reasons are
// static texts.
class LayoutError {
 public:
  enum class Kind : uint8_t {
    InvalidObjectName,
    EmptyComponent,
    ComponentContainsSeparator,
    InvalidComponent,
    LevelOutOfRange,
    InvalidObjectShape,
  };

  static LayoutError invalid_object_name(ObjectNameError error);
  static LayoutError empty_component(std::string_view role);
  static LayoutError component_contains_separator(std::string_view role);
  static LayoutError invalid_component(std::string_view role, ObjectNameError source);
  static LayoutError level_out_of_range(uint32_t level);
  static LayoutError invalid_object_shape(ObjectFamily family, std::string_view reason);

  Kind kind() const { return kind_; }
  // EmptyComponent, ComponentContainsSeparator, InvalidComponent: the role.
  std::string_view role() const { return text_; }
  // InvalidObjectShape: the reason.
  std::string_view reason() const { return text_; }
  // InvalidObjectName, InvalidComponent: the name error.
  const std::optional<ObjectNameError>& source() const { return source_; }
  // LevelOutOfRange.
  uint32_t level() const { return level_; }
  static constexpr uint32_t max_level() { return 9999; }
  // InvalidObjectShape.
  ObjectFamily family() const { return family_; }

  std::string to_string() const;
  std::string debug_string() const;

  bool operator==(const LayoutError&) const = default;

 private:
  explicit LayoutError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string_view text_;
  std::optional<ObjectNameError> source_;
  uint32_t level_ = 0;
  ObjectFamily family_ = ObjectFamily::Manifest;
};

std::string_view name(LayoutError::Kind kind);
inline std::string to_string(const LayoutError& e) { return e.to_string(); }
inline std::string debug_string(const LayoutError& e) { return e.debug_string(); }

// A name of the tables family. The texts borrow from the classified name and
// are valid only while that name lives.
struct TableObjectShape {
  enum class Kind : uint8_t { BranchManifest, TableData };
  Kind kind;
  std::string_view branch;
  uint32_t level = 0;          // TableData only
  std::string_view table_id;   // TableData only

  bool operator==(const TableObjectShape&) const = default;
};

// A name of the quarantine family. The texts borrow from the classified name
// and are valid only while that name lives.
// Malformed covers every component count other than three.
struct QuarantineObjectShape {
  enum class Kind : uint8_t { Manifest, Object, Malformed };
  Kind kind;
  std::optional<std::string_view> branch;
  std::optional<std::string_view> object_id;  // Object, and Malformed with three or more components
  bool extra_components = false;              // Malformed: components follow the object id

  bool operator==(const QuarantineObjectShape&) const = default;
};

// A name under meta/wal-tail/: where the cut bytes it keeps began in the log.
struct WalTailAsideShape {
  uint64_t segment_id = 0;
  uint64_t offset = 0;

  bool operator==(const WalTailAsideShape&) const = default;
};

// Builds an ObjectPrefix from one or more components: "a", "b" gives "a/b/".
Result<ObjectPrefix, LayoutError> object_prefix(std::span<const std::string_view> components);
inline Result<ObjectPrefix, LayoutError> object_prefix(std::initializer_list<std::string_view> components) {
  return object_prefix(std::span<const std::string_view>(components.begin(), components.size()));
}

class ObjectLayout {
 public:
  static constexpr uint32_t kMaxTableLevel = 9999;

  static Result<ObjectName, LayoutError> writer_lock();                // locks/writer
  static Result<ObjectName, LayoutError> database_manifest();          // manifest/current
  static Result<ObjectName, LayoutError> branch_catalog_manifest();    // manifest/branch-catalog
  static Result<ObjectName, LayoutError> pending_releases_manifest();  // manifest/pending-releases
  static Result<ObjectName, LayoutError> wal_watermark();              // meta/wal-watermark
  static Result<ObjectName, LayoutError> wal_segment(uint64_t segment_id);           // wal/<16 hex>
  static Result<ObjectName, LayoutError> wal_segment_metadata(uint64_t segment_id);  // meta/wal/<16 hex>
  // meta/wal-tail/<16 hex segment id>-<16 hex offset>: the bytes a recovery
  // cut from the end of a segment, kept for inspection.
  static Result<ObjectName, LayoutError> wal_tail_aside(uint64_t segment_id, uint64_t offset);
  static Result<ObjectName, LayoutError> snapshot(uint64_t snapshot_id);             // snapshots/<16 hex>
  // tables/<branch>/manifest
  static Result<ObjectName, LayoutError> branch_table_manifest(std::string_view branch);
  // tables/<branch>/l<level as 4 digits>/<table id>
  static Result<ObjectName, LayoutError> table_object(std::string_view branch, uint32_t level,
                                                      std::string_view table_id);
  // quarantine/<branch>/manifest
  static Result<ObjectName, LayoutError> quarantine_manifest(std::string_view branch);
  // quarantine/<branch>/<object id>; the id "manifest" is the inventory's and refused.
  static Result<ObjectName, LayoutError> quarantine_object(std::string_view branch, std::string_view object_id);
  // quarantine/<branch>/
  static Result<ObjectPrefix, LayoutError> branch_quarantine_prefix(std::string_view branch);

  // nullopt when the name is not of the family; an error when it is but has a
  // shape no builder produces.
  static Result<std::optional<uint64_t>, LayoutError> classify_wal_object(const ObjectName& name);
  static Result<std::optional<uint64_t>, LayoutError> classify_snapshot_object(const ObjectName& name);
  static Result<std::optional<TableObjectShape>, LayoutError> classify_table_object(const ObjectName& name);
  // nullopt outside meta/wal-tail/; an error for a name there that
  // wal_tail_aside would not build.
  static Result<std::optional<WalTailAsideShape>, LayoutError> classify_wal_tail_aside(const ObjectName& name);
  // Never fails; callers decide what a Malformed shape means to them.
  static std::optional<QuarantineObjectShape> classify_quarantine_object_shape(const ObjectName& name);
};

// Steps shared by several builders and classifiers.
namespace layout {

// Empty, containing '/', or not a valid name on its own: refused for `role`.
Result<void, LayoutError> validate_component(std::string_view role, std::string_view text);
// The components after the family word; nullopt when the first component is
// not the family word; an error when nothing follows it.
Result<std::optional<std::vector<std::string_view>>, LayoutError> components_for_family(const ObjectName& name,
                                                                                       ObjectFamily family);
// Exactly 16 lower-case hex digits; otherwise InvalidObjectShape{family, role}.
Result<uint64_t, LayoutError> parse_fixed_u64_component(ObjectFamily family, std::string_view role,
                                                        std::string_view text);

}  // namespace layout

}  // namespace morvex::storage
