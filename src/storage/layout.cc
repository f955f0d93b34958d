/*
 * Maps typed identifiers to slash-separated object names and back again. A builder checks
 * caller-supplied text under its own role, formats numbers at a fixed width and hands the
 * components to one shared join, which checks the whole name. A classifier goes the other way: it
 * splits a listed name, compares the first component with the family word, then parses what
 * remains. A name of another family gives nullopt, while a wrong shape inside the family is an
 * error, except for quarantine names, which are described as malformed instead. Nothing is kept
 * between calls, but the text parts that classifiers return are views into the name they were
 * given.
 */
#include "storage/layout.h"

#include <cstdio>

#include "core/enum_names.h"
#include "core/hex.h"

namespace morvex::storage {

namespace {

// LayoutError stores only a view of its role or reason, so these texts must outlive the errors
// that carry them. String literals do; a text built at run time would dangle once the error is
// returned.
constexpr std::string_view kRoleBranch = "branch";
constexpr std::string_view kRoleTable = "table";
constexpr std::string_view kRoleQuarantineObject = "quarantine object";
constexpr std::string_view kRoleObjectName = "object-name";
constexpr std::string_view kRoleObjectPrefix = "object-prefix";
constexpr std::string_view kRoleSegmentId = "segment id";
constexpr std::string_view kRoleSnapshotId = "snapshot id";
constexpr std::string_view kRoleTailSegmentId = "WAL tail segment id";
constexpr std::string_view kRoleTailOffset = "WAL tail offset";

constexpr std::string_view kReasonMissingComponents = "missing object role components";
constexpr std::string_view kReasonWalShape = "WAL segment objects must have one segment id component";
constexpr std::string_view kReasonWalTailShape =
    "WAL tail objects must have one <segment id>-<offset> component";
constexpr std::string_view kReasonSnapshotShape = "snapshot objects must have one snapshot id component";
constexpr std::string_view kReasonTableShape = "table objects must be a branch manifest or table data object";
constexpr std::string_view kReasonManifestNotCanonical = "branch table manifest is not canonical";
constexpr std::string_view kReasonLevelEncoding = "table level must use l0000 encoding";
constexpr std::string_view kReasonTableNotCanonical = "table data object is not canonical";
constexpr std::string_view kReasonReservedQuarantineId = "quarantine object id is reserved for inventory manifest";

// Shared by the manifest builder, the refusal in quarantine_object and the quarantine classifier,
// so the three cannot drift apart on which name is reserved.
constexpr std::string_view kQuarantineManifestWord = "manifest";
constexpr std::string_view kWalTailWord = "wal-tail";

// The parts are views into `text`, so they live only as long as its storage. Empty pieces are
// kept: "a//b" gives "a", "" and "b". Even an empty text gives one part, which is why callers may
// read the first part without a size check.
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
}

// Sixteen hex digits cover the full 64 bits, and parse_fixed_u64_component accepts exactly that
// width. A change of width here must be made there too, or the classifiers would refuse the names
// the builders produce.
std::string hex16(uint64_t id) { return core::hex_u64(id, 16); }

// The common end of every builder: each component (fixed words included) is
// checked again, then the joined text must be a valid name, which catches
// parts that are each fine but together exceed the length limit.
Result<ObjectName, LayoutError> assemble(std::initializer_list<std::string_view> components) {
  std::string text;
  for (std::string_view component : components) {
    // A failure here is reported under the general object-name role. Builders that take text from
    // a caller therefore validate it first, so that the error says which argument was bad.
    MORVEX_TRY(layout::validate_component(kRoleObjectName, component));
    // Empty components were refused just above, so `text` is empty only before the first one. The
    // slash thus goes between components and never at the start.
    if (!text.empty()) text.push_back('/');
    text.append(component);
  }
  auto name = ObjectName::create(std::move(text));
  if (!name) return std::unexpected(LayoutError::invalid_object_name(name.error()));
  return std::move(name).value();
}

// Common body of the WAL and snapshot classifiers, with three outcomes: nullopt for another
// family, an error for a wrong component count or a badly written id, and otherwise the id. No
// rebuild and compare is needed here, because the id parser accepts just one spelling per number.
Result<std::optional<uint64_t>, LayoutError> classify_single_id(const ObjectName& name, ObjectFamily family,
                                                                std::string_view role, std::string_view reason) {
  MORVEX_ASSIGN_OR_RETURN(auto rest, layout::components_for_family(name, family));
  if (!rest) return std::optional<uint64_t>();
  if (rest->size() != 1) return std::unexpected(LayoutError::invalid_object_shape(family, reason));
  MORVEX_ASSIGN_OR_RETURN(uint64_t id, layout::parse_fixed_u64_component(family, role, rest->front()));
  return std::optional<uint64_t>(id);
}

}  // namespace

// These words are the first component of stored names. Changing one would stop the classifiers
// from recognising objects already written under the old word, and the fixed words spelled out in
// the builders would have to change with it.
constexpr core::EnumName<ObjectFamily> kObjectFamilyFamilyWords[] = {
    {ObjectFamily::Manifest, "manifest"},   {ObjectFamily::Wal, "wal"},       {ObjectFamily::Tables, "tables"},
    {ObjectFamily::Snapshots, "snapshots"}, {ObjectFamily::Temporary, "tmp"}, {ObjectFamily::Quarantine, "quarantine"},
    {ObjectFamily::Locks, "locks"},         {ObjectFamily::Meta, "meta"},
};
std::string_view family_word(ObjectFamily family) {
  return core::enum_name(kObjectFamilyFamilyWords, family, "unknown");
}

// The switch has no default case, so a compiler that warns about unhandled enumerators can point
// here when a family is added. The return after it covers values outside the enumeration.
std::string debug_string(ObjectFamily family) {
  switch (family) {
    case ObjectFamily::Manifest: return "Manifest";
    case ObjectFamily::Wal: return "Wal";
    case ObjectFamily::Tables: return "Tables";
    case ObjectFamily::Snapshots: return "Snapshots";
    case ObjectFamily::Temporary: return "Temporary";
    case ObjectFamily::Quarantine: return "Quarantine";
    case ObjectFamily::Locks: return "Locks";
    case ObjectFamily::Meta: return "Meta";
  }
  return "Unknown";
}

std::optional<ObjectFamily> family_from_object_name(const ObjectName& name) {
  // When the name has no slash, find gives npos and substr takes the whole text. A bare "wal" is
  // therefore assigned to the WAL family here, although components_for_family reports it as an
  // error for lacking further components.
  std::string_view first = name.view().substr(0, name.view().find('/'));
  for (ObjectFamily family : {ObjectFamily::Manifest, ObjectFamily::Wal, ObjectFamily::Tables,
                              ObjectFamily::Snapshots, ObjectFamily::Temporary, ObjectFamily::Quarantine,
                              ObjectFamily::Locks, ObjectFamily::Meta})
    if (family_word(family) == first) return family;
  return std::nullopt;
}

// ---- LayoutError

LayoutError LayoutError::invalid_object_name(ObjectNameError error) {
  // Like the factories below, this fills only the fields its kind uses and leaves the rest at
  // their defaults. The defaulted equality compares every field, so two errors with the same kind
  // and details come out equal.
  LayoutError e(Kind::InvalidObjectName);
  e.source_ = error;
  return e;
}
LayoutError LayoutError::empty_component(std::string_view role) {
  LayoutError e(Kind::EmptyComponent);
  e.text_ = role;
  return e;
}
LayoutError LayoutError::component_contains_separator(std::string_view role) {
  LayoutError e(Kind::ComponentContainsSeparator);
  e.text_ = role;
  return e;
}
LayoutError LayoutError::invalid_component(std::string_view role, ObjectNameError source) {
  LayoutError e(Kind::InvalidComponent);
  e.text_ = role;
  e.source_ = source;
  return e;
}
LayoutError LayoutError::level_out_of_range(uint32_t level) {
  LayoutError e(Kind::LevelOutOfRange);
  e.level_ = level;
  return e;
}
LayoutError LayoutError::invalid_object_shape(ObjectFamily family, std::string_view reason) {
  LayoutError e(Kind::InvalidObjectShape);
  e.family_ = family;
  // A reason shares the `text_` slot with the role of the other kinds; `kind_` tells which of the
  // two it holds.
  e.text_ = reason;
  return e;
}

// Dereferencing `source_` relies on the factories: the two kinds that read it are created with a
// source, and the constructor is private. A new kind that prints a source must set it in its
// factory as well.
std::string LayoutError::to_string() const {
  std::string role(text_);
  switch (kind_) {
    case Kind::InvalidObjectName: return "invalid object name: " + source_->to_string();
    case Kind::EmptyComponent: return role + " component is empty";
    case Kind::ComponentContainsSeparator: return role + " component must not contain '/'";
    case Kind::InvalidComponent: return role + " component is invalid: " + source_->to_string();
    case Kind::LevelOutOfRange:
      return "table level " + std::to_string(level_) + " exceeds maximum " + std::to_string(max_level());
    // The call is qualified because inside this class the member to_string hides the namespace
    // function of the same name. Here `role` holds the reason text.
    case Kind::InvalidObjectShape: return "invalid " + storage::to_string(family_) + " object shape: " + role;
  }
  return "layout error";
}

std::string LayoutError::debug_string() const {
  std::string text(text_);
  switch (kind_) {
    case Kind::InvalidObjectName: return "InvalidObjectName(" + source_->debug_string() + ")";
    case Kind::EmptyComponent: return "EmptyComponent { role: \"" + text + "\" }";
    case Kind::ComponentContainsSeparator: return "ComponentContainsSeparator { role: \"" + text + "\" }";
    case Kind::InvalidComponent:
      return "InvalidComponent { role: \"" + text + "\", source: " + source_->debug_string() + " }";
    case Kind::LevelOutOfRange:
      return "LevelOutOfRange { level: " + std::to_string(level_) + ", max: " + std::to_string(max_level()) + " }";
    case Kind::InvalidObjectShape:
      return "InvalidObjectShape { family: " + storage::debug_string(family_) + ", reason: \"" + text + "\" }";
  }
  return "LayoutError";
}

constexpr core::EnumName<LayoutError::Kind> kLayoutErrorKindNames[] = {
    {LayoutError::Kind::InvalidObjectName, "invalid_object_name"},
    {LayoutError::Kind::EmptyComponent, "empty_component"},
    {LayoutError::Kind::ComponentContainsSeparator, "component_contains_separator"},
    {LayoutError::Kind::InvalidComponent, "invalid_component"},
    {LayoutError::Kind::LevelOutOfRange, "level_out_of_range"},
    {LayoutError::Kind::InvalidObjectShape, "invalid_object_shape"},
};
std::string_view name(LayoutError::Kind kind) { return core::enum_name(kLayoutErrorKindNames, kind, "unknown"); }

// ---- shared steps

namespace layout {

// The order decides which error the caller sees. Empty text and a slash have kinds of their own,
// so they are tested before the general name check, which would otherwise have to account for them
// as an invalid component.
Result<void, LayoutError> validate_component(std::string_view role, std::string_view text) {
  if (text.empty()) return std::unexpected(LayoutError::empty_component(role));
  if (text.find('/') != std::string_view::npos) return std::unexpected(LayoutError::component_contains_separator(role));
  auto valid = validate_object_text(text, true, true);
  if (!valid) return std::unexpected(LayoutError::invalid_component(role, valid.error()));
  return {};
}

Result<std::optional<std::vector<std::string_view>>, LayoutError> components_for_family(const ObjectName& name,
                                                                                       ObjectFamily family) {
  std::string_view text = name.view();
  size_t slash = text.find('/');
  // Another family is no error, so a caller can run a classifier over a mixed listing and skip the
  // names that give nullopt. The whole first component is compared, so "walx/1" is not taken for a
  // WAL name.
  if (text.substr(0, slash) != family_word(family)) return std::optional<std::vector<std::string_view>>();
  if (slash == std::string_view::npos)
    return std::unexpected(LayoutError::invalid_object_shape(family, kReasonMissingComponents));
  // The returned vector has at least one element, and its views borrow from `name`. For
  // "tables/b1/l0003/t7" it holds "b1", "l0003" and "t7".
  return std::optional<std::vector<std::string_view>>(split(text.substr(slash + 1)));
}

Result<uint64_t, LayoutError> parse_fixed_u64_component(ObjectFamily family, std::string_view role,
                                                        std::string_view text) {
  // The exact length keeps one spelling per number: "1f" is refused, while "000000000000001f"
  // gives 31. The role is passed in the reason slot, so the message names the id that was
  // malformed.
  if (text.size() != 16) return std::unexpected(LayoutError::invalid_object_shape(family, role));
  uint64_t value = 0;
  for (char c : text) {
    uint64_t digit;
    if (c >= '0' && c <= '9') digit = uint64_t(c - '0');
    else if (c >= 'a' && c <= 'f') digit = uint64_t(c - 'a' + 10);
    else return std::unexpected(LayoutError::invalid_object_shape(family, role));
    // Each digit adds four bits, so sixteen digits fill the 64-bit value exactly and no bit is
    // shifted out.
    value = (value << 4) | digit;
  }
  return value;
}

}  // namespace layout

// ---- prefixes

Result<ObjectPrefix, LayoutError> object_prefix(std::span<const std::string_view> components) {
  std::string text;
  for (std::string_view component : components) {
    MORVEX_TRY(layout::validate_component(kRoleObjectPrefix, component));
    if (!text.empty()) text.push_back('/');
    text.append(component);
  }
  // The closing slash keeps a prefix from matching a longer sibling: "quarantine/a/" does not
  // cover "quarantine/ab/x". With no components the text is just "/", and the check below decides
  // on it.
  text.push_back('/');
  auto valid = validate_object_text(text, false, false);
  if (!valid) return std::unexpected(LayoutError::invalid_object_name(valid.error()));
  return ObjectPrefix(std::move(text));
}

// ---- builders

Result<ObjectName, LayoutError> ObjectLayout::writer_lock() { return assemble({"locks", "writer"}); }
Result<ObjectName, LayoutError> ObjectLayout::database_manifest() { return assemble({"manifest", "current"}); }
Result<ObjectName, LayoutError> ObjectLayout::branch_catalog_manifest() {
  return assemble({"manifest", "branch-catalog"});
}
Result<ObjectName, LayoutError> ObjectLayout::pending_releases_manifest() {
  return assemble({"manifest", "pending-releases"});
}
Result<ObjectName, LayoutError> ObjectLayout::wal_watermark() { return assemble({"meta", "wal-watermark"}); }

Result<ObjectName, LayoutError> ObjectLayout::wal_segment(uint64_t segment_id) {
  std::string id = hex16(segment_id);
  return assemble({"wal", id});
}
// The first component is "meta", so classify_wal_object answers nullopt for these names and
// classify_wal_tail_aside does too, as their second component is not the tail word.
Result<ObjectName, LayoutError> ObjectLayout::wal_segment_metadata(uint64_t segment_id) {
  std::string id = hex16(segment_id);
  return assemble({"meta", "wal", id});
}
Result<ObjectName, LayoutError> ObjectLayout::wal_tail_aside(uint64_t segment_id, uint64_t offset) {
  // Segment 5 at offset 256 gives "0000000000000005-0000000000000100". The dash always lands at
  // index 16 and the text is 33 characters long, which is what classify_wal_tail_aside tests.
  std::string id = hex16(segment_id) + "-" + hex16(offset);
  return assemble({"meta", kWalTailWord, id});
}
Result<ObjectName, LayoutError> ObjectLayout::snapshot(uint64_t snapshot_id) {
  std::string id = hex16(snapshot_id);
  return assemble({"snapshots", id});
}

Result<ObjectName, LayoutError> ObjectLayout::branch_table_manifest(std::string_view branch) {
  MORVEX_TRY(layout::validate_component(kRoleBranch, branch));
  return assemble({"tables", branch, "manifest"});
}

Result<ObjectName, LayoutError> ObjectLayout::table_object(std::string_view branch, uint32_t level,
                                                           std::string_view table_id) {
  MORVEX_TRY(layout::validate_component(kRoleBranch, branch));
  MORVEX_TRY(layout::validate_component(kRoleTable, table_id));
  // Must come before the formatting: %04u sets a minimum width, so level 10000 would print as
  // "l10000", which the classifier refuses. The error text takes its limit from
  // LayoutError::max_level(), a separate constant that has to stay equal to this one.
  if (level > kMaxTableLevel) return std::unexpected(LayoutError::level_out_of_range(level));
  // At most six bytes are used: the letter, four digits and the terminator.
  char level_text[8];
  std::snprintf(level_text, sizeof level_text, "l%04u", static_cast<unsigned>(level));
  return assemble({"tables", branch, level_text, table_id});
}

Result<ObjectName, LayoutError> ObjectLayout::quarantine_manifest(std::string_view branch) {
  MORVEX_TRY(layout::validate_component(kRoleBranch, branch));
  return assemble({"quarantine", branch, kQuarantineManifestWord});
}

Result<ObjectName, LayoutError> ObjectLayout::quarantine_object(std::string_view branch,
                                                                std::string_view object_id) {
  MORVEX_TRY(layout::validate_component(kRoleBranch, branch));
  MORVEX_TRY(layout::validate_component(kRoleQuarantineObject, object_id));
  // That name is the branch's quarantine inventory; an object there would overwrite it.
  if (object_id == kQuarantineManifestWord)
    return std::unexpected(LayoutError::invalid_object_shape(ObjectFamily::Quarantine, kReasonReservedQuarantineId));
  return assemble({"quarantine", branch, object_id});
}

// The prefix covers the branch's inventory manifest as well as its quarantined objects, so a
// listing under it returns both.
Result<ObjectPrefix, LayoutError> ObjectLayout::branch_quarantine_prefix(std::string_view branch) {
  MORVEX_TRY(layout::validate_component(kRoleBranch, branch));
  return object_prefix({"quarantine", branch});
}

// ---- classifiers

Result<std::optional<uint64_t>, LayoutError> ObjectLayout::classify_wal_object(const ObjectName& name) {
  return classify_single_id(name, ObjectFamily::Wal, kRoleSegmentId, kReasonWalShape);
}

Result<std::optional<uint64_t>, LayoutError> ObjectLayout::classify_snapshot_object(const ObjectName& name) {
  return classify_single_id(name, ObjectFamily::Snapshots, kRoleSnapshotId, kReasonSnapshotShape);
}

// After matching the pattern, the name is built again from the parsed parts and compared with the
// original. This ties the classifier to the builders: a name is accepted only if a builder would
// produce exactly that text. An error from the rebuild, such as an invalid branch, is returned
// unchanged.
Result<std::optional<TableObjectShape>, LayoutError> ObjectLayout::classify_table_object(const ObjectName& name) {
  constexpr ObjectFamily kFamily = ObjectFamily::Tables;
  MORVEX_ASSIGN_OR_RETURN(auto rest, layout::components_for_family(name, kFamily));
  if (!rest) return std::optional<TableObjectShape>();
  const std::vector<std::string_view>& parts = *rest;
  // The counts here leave out the family word, so two parts mean "tables/<branch>/manifest" and
  // three mean a data object.
  if (parts.size() == 2) {
    if (parts[1] != "manifest") return std::unexpected(LayoutError::invalid_object_shape(kFamily, kReasonTableShape));
    MORVEX_ASSIGN_OR_RETURN(ObjectName rebuilt, branch_table_manifest(parts[0]));
    if (rebuilt != name) return std::unexpected(LayoutError::invalid_object_shape(kFamily, kReasonManifestNotCanonical));
    // The branch view points into `name`, not into the local `rebuilt`, so it stays valid after
    // this function returns.
    return std::optional<TableObjectShape>(TableObjectShape{TableObjectShape::Kind::BranchManifest, parts[0], 0, {}});
  }
  if (parts.size() == 3) {
    std::string_view level_text = parts[1];
    bool encoded = level_text.size() == 5 && level_text[0] == 'l';
    uint32_t level = 0;
    // Starts after the letter and stops at the first character that is not a digit. "l0012" gives
    // 12, and since four digits cannot exceed 9999, a level parsed here passes the range check in
    // table_object.
    for (size_t i = 1; encoded && i < 5; ++i) {
      char c = level_text[i];
      if (c < '0' || c > '9') encoded = false;
      else level = level * 10 + uint32_t(c - '0');
    }
    if (!encoded) return std::unexpected(LayoutError::invalid_object_shape(kFamily, kReasonLevelEncoding));
    MORVEX_ASSIGN_OR_RETURN(ObjectName rebuilt, table_object(parts[0], level, parts[2]));
    if (rebuilt != name) return std::unexpected(LayoutError::invalid_object_shape(kFamily, kReasonTableNotCanonical));
    return std::optional<TableObjectShape>(
        TableObjectShape{TableObjectShape::Kind::TableData, parts[0], level, parts[2]});
  }
  return std::unexpected(LayoutError::invalid_object_shape(kFamily, kReasonTableShape));
}

Result<std::optional<WalTailAsideShape>, LayoutError> ObjectLayout::classify_wal_tail_aside(const ObjectName& name) {
  constexpr ObjectFamily kFamily = ObjectFamily::Meta;
  MORVEX_ASSIGN_OR_RETURN(auto rest, layout::components_for_family(name, kFamily));
  // Names under meta/ with another second component belong to other builders and are not errors.
  // Reading front() is possible because components_for_family returns at least one component.
  if (!rest || rest->front() != kWalTailWord) return std::optional<WalTailAsideShape>();
  if (rest->size() != 2) return std::unexpected(LayoutError::invalid_object_shape(kFamily, kReasonWalTailShape));
  const std::string_view id = (*rest)[1];
  // The length is tested first, so that index 16 and both substrings exist. With 33 characters,
  // the text after the dash is exactly 16 long, as the id parser requires.
  if (id.size() != 33 || id[16] != '-') {
    return std::unexpected(LayoutError::invalid_object_shape(kFamily, kReasonWalTailShape));
  }
  MORVEX_ASSIGN_OR_RETURN(uint64_t segment_id,
                          layout::parse_fixed_u64_component(kFamily, kRoleTailSegmentId, id.substr(0, 16)));
  MORVEX_ASSIGN_OR_RETURN(uint64_t offset, layout::parse_fixed_u64_component(kFamily, kRoleTailOffset, id.substr(17)));
  return std::optional<WalTailAsideShape>(WalTailAsideShape{segment_id, offset});
}

std::optional<QuarantineObjectShape> ObjectLayout::classify_quarantine_object_shape(const ObjectName& name) {
  std::vector<std::string_view> parts = split(name.view());
  // split returns at least one part, so the first can be read without a check.
  if (parts[0] != family_word(ObjectFamily::Quarantine)) return std::nullopt;
  // Starts as Malformed and is upgraded only when there are exactly three components. The fields
  // are filled as far as the name reaches: "quarantine/b" keeps the branch, and "quarantine/b/x/y"
  // keeps branch "b" and object id "x" with extra_components set.
  QuarantineObjectShape shape{QuarantineObjectShape::Kind::Malformed, std::nullopt, std::nullopt, false};
  if (parts.size() >= 2) shape.branch = parts[1];
  if (parts.size() >= 3) shape.object_id = parts[2];
  if (parts.size() == 3) {
    if (parts[2] == kQuarantineManifestWord) {
      shape.kind = QuarantineObjectShape::Kind::Manifest;
      // The third component is the reserved word and not an object id, so the value stored above
      // is cleared again.
      shape.object_id = std::nullopt;
    } else {
      shape.kind = QuarantineObjectShape::Kind::Object;
    }
  }
  shape.extra_components = parts.size() > 3;
  return shape;
}

}  // namespace morvex::storage
