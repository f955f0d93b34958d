// Texts of the WAL operations and errors.
#include "storage/service/wal_error.h"

#include "core/enum_names.h"

namespace morvex::storage::service {

using WalKind = WalServiceError::Kind;
using core::set_field;

// Builds WAL errors and turns them into two texts. A factory stores the values of one kind in a
// shared payload, where up to three numbers sit in the generic slots a, b and c; the operation, if
// there is one, stays outside that payload. to_string picks a sentence with a switch on the kind,
// while debug_string follows the kind's row in kWalKinds to choose and label the parts. The slot
// order in the factory, the sentence and the row's labels therefore have to agree.
constexpr core::EnumName<WalOperation> kWalOperationNames[] = {
    {WalOperation::Open, "open WAL"},
    {WalOperation::CreateSegment, "create WAL segment"},
    {WalOperation::Append, "append WAL record"},
    {WalOperation::Sync, "sync WAL segment"},
    {WalOperation::Repair, "repair WAL segment"},
    {WalOperation::List, "list WAL segments"},
    {WalOperation::Read, "read WAL segment"},
    {WalOperation::Flush, "flush WAL append buffer"},
};
// These texts start with a verb because to_string puts them after "failed to ", as in "failed to
// sync WAL segment: " plus the source text for a Publish error.
std::string_view name(WalOperation operation) {
  return core::enum_name(kWalOperationNames, operation, "unknown WAL operation");
}

// debug_string prints these identifiers instead of the readable texts above, so a new operation
// needs a row in both tables.
constexpr core::EnumName<WalOperation> kWalOperationVariantNames[] = {
    {WalOperation::Open, "Open"},     {WalOperation::CreateSegment, "CreateSegment"},
    {WalOperation::Append, "Append"}, {WalOperation::Sync, "Sync"},
    {WalOperation::Repair, "Repair"}, {WalOperation::List, "List"},
    {WalOperation::Read, "Read"},     {WalOperation::Flush, "Flush"},
};
std::string_view variant_name(WalOperation operation) {
  return core::enum_name(kWalOperationVariantNames, operation, "Unknown");
}

namespace {

// The parts of a WAL error's debug form, printed in this order.
enum WalDebugPart : uint8_t {
  // One bit per part, so a row combines them with |: operation, object, offset and source give 4 +
  // 8 + 16 + 32 = 60. The six bits fit the row's uint8_t.
  kWalField = 1u << 0,
  kWalCapability = 1u << 1,
  kWalOperation = 1u << 2,
  kWalObject = 1u << 3,
  // The kind's numbers print after the object and before this part; they have no bit of their own
  // and are chosen by their labels.
  kWalOffset = 1u << 4,  // when known
  kWalSource = 1u << 5,
};

// What each kind is, stated once: its variant name, the parts its debug form
// prints, and the names its three numbers print under (empty: not printed).
struct WalKindRow {
  WalKind kind;
  std::string_view name;
  // Flags from WalDebugPart; 0 when the kind has nothing but numbers to print.
  uint8_t parts;
  // Labels for slots a, b and c, in the order in which the kind's factory fills them.
  std::string_view a;
  std::string_view b = {};
  std::string_view c = {};
};

// Keep the rows in the order of the enum. A final {} leaves the first label empty, so that kind
// prints no numbers, while a row that names just one, such as SegmentIdOverflow, prints slot a
// alone.
constexpr WalKindRow kWalKinds[] = {
    {WalKind::InvalidConfig, "InvalidConfig", kWalField, {}},
    {WalKind::UnsupportedCapability, "UnsupportedCapability", kWalCapability, {}},
    {WalKind::InvalidSegmentId, "InvalidSegmentId", 0, "segment_id"},
    {WalKind::Layout, "Layout", kWalSource, {}},
    {WalKind::Backend, "Backend", kWalOperation | kWalObject | kWalOffset | kWalSource, {}},
    {WalKind::List, "List", kWalSource, {}},
    {WalKind::Publish, "Publish", kWalOperation | kWalSource, {}},
    {WalKind::Format, "Format", kWalOperation | kWalObject | kWalOffset | kWalSource, {}},
    {WalKind::DatabaseMismatch, "DatabaseMismatch", kWalObject, "segment_id"},
    {WalKind::RecordTooLarge, "RecordTooLarge", 0, "bytes", "segment_size"},
    {WalKind::SegmentIdOverflow, "SegmentIdOverflow", 0, "segment_id"},
    {WalKind::TruncationSegmentMismatch, "TruncationSegmentMismatch", 0, "segment_id", "active_segment_id"},
    {WalKind::InvalidTruncation, "InvalidTruncation", 0, "segment_id", "valid_end_offset", "object_size"},
    {WalKind::RepairUncertain, "RepairUncertain", 0, "segment_id"},
    {WalKind::UnexpectedAppendOffset, "UnexpectedAppendOffset", kWalObject, "expected", "actual"},
    {WalKind::UnexpectedAppendLength, "UnexpectedAppendLength", kWalObject, "expected", "actual"},
    {WalKind::UnexpectedObjectSize, "UnexpectedObjectSize", kWalObject, "expected", "actual"},
    {WalKind::SegmentInventoryGap, "SegmentInventoryGap", 0, "missing_segment"},
    {WalKind::ActiveObjectLost, "ActiveObjectLost", 0, "segment_id"},
};
// The expected row count comes from ActiveObjectLost, so a kind declared after it needs this line
// changed as well as a new row.
static_assert(core::rows_follow_kinds(kWalKinds, static_cast<size_t>(WalKind::ActiveObjectLost) + 1));

const WalKindRow& wal_kind_row(WalKind kind) { return core::kind_row(kWalKinds, kind); }

}  // namespace

std::string_view name(WalServiceError::Kind kind) { return wal_kind_row(kind).name; }

// Passes no operation to the constructor; the backend, publish and both format factories are the
// ones that do.
WalServiceError WalServiceError::invalid_config(std::string_view field) {
  return WalServiceError(Shared::with(Kind::InvalidConfig, set_field(&Detail::field, field)));
}
// Stores the capability value, not a text, because to_string and debug_string look up different
// names for it.
WalServiceError WalServiceError::unsupported_capability(backend::BackendCapability capability) {
  return WalServiceError(Shared::with(Kind::UnsupportedCapability,
      set_field(&Detail::capability, capability)));
}
WalServiceError WalServiceError::invalid_segment_id(uint64_t segment_id) {
  return WalServiceError(Shared::with(Kind::InvalidSegmentId, set_field(&Detail::a, segment_id)));
}
WalServiceError WalServiceError::layout(LayoutError source) {
  return WalServiceError(Shared::with(Kind::Layout, set_field(&Detail::source, std::move(source))));
}
// The operation goes to the constructor beside the shared payload, not into it.
WalServiceError WalServiceError::backend(WalOperation operation, ObjectName object, backend::BackendError source) {
  return WalServiceError(Shared::with(Kind::Backend,
      set_field(&Detail::object, std::move(object)), set_field(&Detail::source, std::move(source))), operation);
}
// Needs no operation or object, since the sentence for List names the action itself.
WalServiceError WalServiceError::list(backend::BackendError source) {
  return WalServiceError(Shared::with(Kind::List, set_field(&Detail::source, std::move(source))));
}
// Carries no object, so with CreateSegment the sentence is "failed to create WAL segment: " and
// the source text.
WalServiceError WalServiceError::publish(WalOperation operation, backend::PublishError source) {
  return WalServiceError(Shared::with(Kind::Publish, set_field(&Detail::source, std::move(source))), operation);
}
// For a failure without a known position: offset stays unset and both texts leave it out.
WalServiceError WalServiceError::format(WalOperation operation, ObjectName object, format::FormatError source) {
  return WalServiceError(Shared::with(Kind::Format,
      set_field(&Detail::object, std::move(object)), set_field(&Detail::source, std::move(source))), operation);
}
// Same kind as format, plus the position: Read at offset 128 gives "failed to read WAL segment
// bytes at", the object name, then "offset 128" and the source text. Offset 0 prints too, since
// to_string tests for presence, not value.
WalServiceError WalServiceError::format_at(WalOperation operation, ObjectName object, uint64_t offset,
                                           format::FormatError source) {
  return WalServiceError(Shared::with(Kind::Format,
      set_field(&Detail::object, std::move(object)), set_field(&Detail::offset, offset),
      set_field(&Detail::source, std::move(source))), operation);
}
WalServiceError WalServiceError::database_mismatch(ObjectName object, uint64_t segment_id) {
  return WalServiceError(Shared::with(Kind::DatabaseMismatch,
      set_field(&Detail::object, std::move(object)), set_field(&Detail::a, segment_id)));
}
// The frame size comes first and the limit second: 5000 and 4096 read as "5000 bytes exceeds
// segment size 4096".
WalServiceError WalServiceError::record_too_large(uint64_t bytes, uint64_t segment_size) {
  return WalServiceError(Shared::with(Kind::RecordTooLarge,
      set_field(&Detail::a, bytes), set_field(&Detail::b, segment_size)));
}
// Takes the id before the overflow, as the sentence says "overflow after" it.
WalServiceError WalServiceError::segment_id_overflow(uint64_t segment_id) {
  return WalServiceError(Shared::with(Kind::SegmentIdOverflow, set_field(&Detail::a, segment_id)));
}
// Both ids are plain uint64_t, so swapped arguments would compile: the truncation fact's segment
// comes first, the active one second.
WalServiceError WalServiceError::truncation_segment_mismatch(uint64_t segment_id, uint64_t active_segment_id) {
  return WalServiceError(Shared::with(Kind::TruncationSegmentMismatch,
      set_field(&Detail::a, segment_id), set_field(&Detail::b, active_segment_id)));
}
// The one kind that fills slot c. An end equal to the size already counts as invalid, so 7, 900,
// 900 reports that valid_end_offset 900 must be strictly less than object_size 900.
WalServiceError WalServiceError::invalid_truncation(uint64_t segment_id, uint64_t valid_end_offset,
                                                    uint64_t object_size) {
  return WalServiceError(Shared::with(Kind::InvalidTruncation,
      set_field(&Detail::a, segment_id), set_field(&Detail::b, valid_end_offset), set_field(&Detail::c, object_size)));
}
WalServiceError WalServiceError::repair_uncertain(uint64_t segment_id) {
  return WalServiceError(Shared::with(Kind::RepairUncertain, set_field(&Detail::a, segment_id)));
}
// expected goes to a and actual to b, the order debug_string prints, but the sentence reverses
// them: 4096 and 4000 give "started at offset 4000, expected 4096".
WalServiceError WalServiceError::unexpected_append_offset(ObjectName object, uint64_t expected, uint64_t actual) {
  return WalServiceError(Shared::with(Kind::UnexpectedAppendOffset,
      set_field(&Detail::object, std::move(object)), set_field(&Detail::a, expected), set_field(&Detail::b, actual)));
}
WalServiceError WalServiceError::unexpected_append_length(ObjectName object, uint64_t expected, uint64_t actual) {
  return WalServiceError(Shared::with(Kind::UnexpectedAppendLength,
      set_field(&Detail::object, std::move(object)), set_field(&Detail::a, expected), set_field(&Detail::b, actual)));
}
// Same slot order as the two append mismatches: a size of 100 where 120 was expected is passed as
// 120, 100.
WalServiceError WalServiceError::unexpected_object_size(ObjectName object, uint64_t expected, uint64_t actual) {
  return WalServiceError(Shared::with(Kind::UnexpectedObjectSize,
      set_field(&Detail::object, std::move(object)), set_field(&Detail::a, expected), set_field(&Detail::b, actual)));
}
WalServiceError WalServiceError::segment_inventory_gap(uint64_t missing_segment) {
  return WalServiceError(Shared::with(Kind::SegmentInventoryGap, set_field(&Detail::a, missing_segment)));
}
WalServiceError WalServiceError::active_object_lost(uint64_t segment_id) {
  return WalServiceError(Shared::with(Kind::ActiveObjectLost, set_field(&Detail::a, segment_id)));
}

// Optional because many kinds, such as RecordTooLarge, are built without an operation.
std::optional<WalOperation> WalServiceError::operation() const { return operation_; }

// to_string calls this just for the kinds whose factory sets a source: Layout, Backend, List,
// Publish and Format.
std::string WalServiceError::source_text() const { return core::variant_source_text(error_.payload().source); }

// The using declaration is needed because the member of the same name would otherwise hide
// std::to_string for the numbers.
std::string WalServiceError::to_string() const {
  using std::to_string;
  // Object and operation can be absent; both become empty strings here, so the cases below can
  // join text without testing them.
  const std::string object_text = error_.payload().object ? error_.payload().object->text() : std::string();
  const std::string op = operation_ ? std::string(name(*operation_)) : std::string();
  const Detail& d = error_.payload();
  // Has no default label, so a compiler can warn when a new kind gets no sentence.
  switch (kind()) {
    case Kind::InvalidConfig:
      return "invalid WAL config field " + std::string(d.field);
    case Kind::UnsupportedCapability:
      return "backend does not support WAL capability " + std::string(backend::name(d.capability));
    case Kind::InvalidSegmentId:
      return "WAL segment id " + to_string(d.a) + " is invalid";
    case Kind::Layout:
      return "failed to build WAL object name: " + source_text();
    case Kind::Backend:
      return "failed to " + op + " at " + object_text + ": " + source_text();
    case Kind::List:
      return "failed to list WAL segments: " + source_text();
    case Kind::Publish:
      return "failed to " + op + ": " + source_text();
    case Kind::Format:
      if (d.offset) {
        return "failed to " + op + " bytes at " + object_text + " offset " + to_string(*d.offset) + ": " +
               source_text();
      }
      return "failed to " + op + " bytes at " + object_text + ": " + source_text();
    case Kind::DatabaseMismatch:
      return "WAL segment " + to_string(d.a) + " at " + object_text + " belongs to a different database";
    case Kind::RecordTooLarge:
      return "WAL record frame of " + to_string(d.a) + " bytes exceeds segment size " + to_string(d.b);
    case Kind::SegmentIdOverflow:
      return "WAL segment id overflow after " + to_string(d.a);
    case Kind::TruncationSegmentMismatch:
      return "WAL truncation fact for segment " + to_string(d.a) + " does not match active segment " +
             to_string(d.b);
    case Kind::InvalidTruncation:
      return "invalid WAL truncation fact for segment " + to_string(d.a) + ": valid_end_offset " + to_string(d.b) +
             " must be strictly less than object_size " + to_string(d.c);
    case Kind::RepairUncertain:
      return "WAL segment " + to_string(d.a) + " repair durability is uncertain; reopen before appending";
    case Kind::UnexpectedAppendOffset:
      return "WAL append at " + object_text + " started at offset " + to_string(d.b) + ", expected " + to_string(d.a);
    case Kind::UnexpectedAppendLength:
      return "WAL append at " + object_text + " wrote " + to_string(d.b) + " bytes, expected " + to_string(d.a);
    case Kind::UnexpectedObjectSize:
      return "WAL object " + object_text + " has size " + to_string(d.b) + ", expected " + to_string(d.a);
    case Kind::SegmentInventoryGap:
      return "WAL segment " + to_string(d.a) + " is missing from an otherwise contiguous log";
    case Kind::ActiveObjectLost:
      return "active WAL segment " + to_string(d.a) +
             " vanished under a live writer; the log cannot be synced again";
  }
  // Reached only when the kind holds a value that matches no case.
  return "unknown WAL service error";
}

// Driven by the kind's row, with no switch: record_too_large(5000, 4096) has no part bits, so it
// prints bytes 5000, then segment_size 4096, and nothing more.
std::string WalServiceError::debug_string() const {
  const Detail& d = error_.payload();
  const WalKindRow& row = wal_kind_row(kind());
  core::DebugFields out(row.name);
  const auto add = [&](std::string_view field, const std::string& value) { out.add(field, value); };
  if (row.parts & kWalField) add("field", backend::debug_quote(d.field));
  if (row.parts & kWalCapability) add("capability", std::string(backend::variant_name(d.capability)));
  // Dereferenced without a test: the rows with this bit are Backend, Publish and Format, and their
  // factories all supply an operation. Giving the bit to another kind requires the same of its
  // factory.
  if (row.parts & kWalOperation) add("operation", std::string(variant_name(*operation_)));
  // The same rule holds for the object: a row may have kWalObject only if its factory sets one.
  if (row.parts & kWalObject) add("object", storage::debug_string(*d.object));
  const uint64_t numbers[] = {d.a, d.b, d.c};
  const std::string_view number_names[] = {row.a, row.b, row.c};
  // Skips by empty label, not by value, so a number that is 0 still prints:
  // segment_inventory_gap(0) shows missing_segment 0.
  for (size_t i = 0; i < 3; ++i)
    if (!number_names[i].empty()) add(number_names[i], std::to_string(numbers[i]));
  // Needs both tests, because the Format row serves errors with and without an offset.
  if ((row.parts & kWalOffset) && d.offset) add("offset", std::to_string(*d.offset));
  if (row.parts & kWalSource) add("source", core::variant_source_debug(d.source));
  return out.finish();
}

// operation_ lies outside error_ and is compared separately; without that, a Publish failure while
// creating a segment would equal one while syncing if their sources were equal.
bool WalServiceError::operator==(const WalServiceError& other) const {
  return error_ == other.error_ && operation_ == other.operation_;
}

// The error rides on the WAL path's Result: a kind, one shared block and the operation.
static_assert(sizeof(WalServiceError) <= 4 * sizeof(void*));

}  // namespace morvex::storage::service
