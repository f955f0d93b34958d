// Texts of the quarantine errors, gates and report kinds.
#include "storage/service/quarantine_types.h"

#include "core/enum_names.h"

namespace morvex::storage::service {

// Turns the quarantine enums and errors into text, and builds the errors. Each factory of
// QuarantineServiceError pairs a kind with a Detail in which only the fields of that kind are
// filled, and to_string later picks the same fields by kind, so the two must change together.
// debug_string wraps that text with the kind's name from its table. The last part turns a backend
// delete outcome into the quarantine's own and sorts publish failures into uncertain and definite
// ones for the move reports.
constexpr core::EnumName<QuarantineGate> kQuarantineGateNames[] = {
    {QuarantineGate::Safe, "safe"},
    {QuarantineGate::Referenced, "referenced"},
    {QuarantineGate::UnsafeRecovery, "unsafe recovery"},
    {QuarantineGate::ProofIncomplete, "proof incomplete"},
};
// The result is used inside the UnsafeGate message, which is why these names are lower-case words,
// unlike the variant names of the tables below.
std::string_view name(QuarantineGate gate) { return core::enum_name(kQuarantineGateNames, gate, "unknown"); }

// Writes each element in decimal: an id starting 1, 2, 255 begins "[1, 2, 255". Both sides of a
// database mismatch go through here, so they can be compared by eye.
std::string database_id_text(const QuarantineDatabaseId& id) {
  std::string out = "[";
  for (size_t i = 0; i < id.size(); ++i) {
    // The separator precedes each element but the first, so none trails before the closing
    // bracket.
    if (i) out += ", ";
    out += std::to_string(id[i]);
  }
  return out + "]";
}

// A new kind needs a row here for debug_string and a case in to_string for its message.
constexpr core::EnumName<QuarantineServiceError::Kind> kQuarantineServiceErrorKindNames[] = {
    {QuarantineServiceError::Kind::UnsupportedCapability, "UnsupportedCapability"},
    {QuarantineServiceError::Kind::Layout, "Layout"},
    {QuarantineServiceError::Kind::Missing, "Missing"},
    {QuarantineServiceError::Kind::Read, "Read"},
    {QuarantineServiceError::Kind::Decode, "Decode"},
    {QuarantineServiceError::Kind::Encode, "Encode"},
    {QuarantineServiceError::Kind::Publish, "Publish"},
    {QuarantineServiceError::Kind::InvalidPublishMetadata, "InvalidPublishMetadata"},
    {QuarantineServiceError::Kind::DatabaseMismatch, "DatabaseMismatch"},
    {QuarantineServiceError::Kind::BranchMismatch, "BranchMismatch"},
    {QuarantineServiceError::Kind::CodecMismatch, "CodecMismatch"},
    {QuarantineServiceError::Kind::InvalidRequest, "InvalidRequest"},
    {QuarantineServiceError::Kind::UnsafeGate, "UnsafeGate"},
    {QuarantineServiceError::Kind::Metadata, "Metadata"},
    {QuarantineServiceError::Kind::BackendState, "BackendState"},
    {QuarantineServiceError::Kind::InventoryMismatch, "InventoryMismatch"},
    {QuarantineServiceError::Kind::InventoryTokenMismatch, "InventoryTokenMismatch"},
    {QuarantineServiceError::Kind::Digest, "Digest"},
};
std::string_view name(QuarantineServiceError::Kind kind) {
  return core::enum_name(kQuarantineServiceErrorKindNames, kind, "Unknown");
}

// Only the capability is set; the message names no object because the refusal concerns the backend
// as a whole.
QuarantineServiceError QuarantineServiceError::unsupported_capability(backend::BackendCapability capability) {
  Detail d;
  d.capability = capability;
  return QuarantineServiceError(Kind::UnsupportedCapability, std::move(d));
}
// Carries no object, since what failed was building the object's name.
QuarantineServiceError QuarantineServiceError::layout(LayoutError source) {
  return QuarantineServiceError(Kind::Layout, Detail{.source = std::move(source)});
}
// The name is kept as a string of the error's own, so the error may outlive the ObjectName it was
// made from.
QuarantineServiceError QuarantineServiceError::missing(const ObjectName& object) {
  return QuarantineServiceError(Kind::Missing, Detail{.object = object.text()});
}
QuarantineServiceError QuarantineServiceError::read(const ObjectName& object, backend::BackendError source) {
  return QuarantineServiceError(Kind::Read, Detail{.object = object.text(), .source = std::move(source)});
}
// Serves the codec's own failures and also stored inventories that decode but break the layout
// rules, where the source is the InvalidValue error naming the field.
QuarantineServiceError QuarantineServiceError::decode(const ObjectName& object, format::FormatError source) {
  return QuarantineServiceError(Kind::Decode, Detail{.object = object.text(), .source = source});
}
// Covers each failure before an image exists: the layout rules on the argument, creating the empty
// inventory, and the encoding itself.
QuarantineServiceError QuarantineServiceError::encode(const ObjectName& object, format::FormatError source) {
  return QuarantineServiceError(Kind::Encode, Detail{.object = object.text(), .source = source});
}
// The publish error is stored with its type, not as text, because record_copy_and_delete takes it
// back out with source_as to choose between the failed and the uncertain report.
QuarantineServiceError QuarantineServiceError::publish(const ObjectName& object, backend::PublishError source) {
  return QuarantineServiceError(Kind::Publish, Detail{.object = object.text(), .source = std::move(source)});
}
// The text field holds a view, not a copy, so the characters of the field name must outlive the
// error.
QuarantineServiceError QuarantineServiceError::invalid_publish_metadata(const ObjectName& object,
                                                                        std::string_view field) {
  return QuarantineServiceError(Kind::InvalidPublishMetadata, Detail{.object = object.text(), .text = field});
}
// Expected is what the caller asked for and actual is what the inventory holds; swapping them
// would compile and turn the message round.
QuarantineServiceError QuarantineServiceError::database_mismatch(const ObjectName& object,
                                                                 const QuarantineDatabaseId& expected,
                                                                 const QuarantineDatabaseId& actual) {
  return QuarantineServiceError(
      Kind::DatabaseMismatch,
      Detail{.object = object.text(), .expected = database_id_text(expected), .actual = database_id_text(actual)});
}
QuarantineServiceError QuarantineServiceError::branch_mismatch(const ObjectName& object, const core::BranchId& expected,
                                                               const core::BranchId& actual) {
  return QuarantineServiceError(
      Kind::BranchMismatch,
      Detail{.object = object.text(), .expected = core::to_string(expected), .actual = core::to_string(actual)});
}
// Takes both ids by value and moves them in, so a caller with only a view has to make the string
// itself, as validate_inventory_identity does.
QuarantineServiceError QuarantineServiceError::codec_mismatch(const ObjectName& object, std::string expected,
                                                              std::string actual) {
  return QuarantineServiceError(
      Kind::CodecMismatch,
      Detail{.object = object.text(), .expected = std::move(expected), .actual = std::move(actual)});
}
// Names the refused part of the request, such as "entry" or "inventory" from
// record_copy_and_delete. The name is held as a view, which suits string literals.
QuarantineServiceError QuarantineServiceError::invalid_request(std::string_view field) {
  return QuarantineServiceError(Kind::InvalidRequest, Detail{.text = field});
}
QuarantineServiceError QuarantineServiceError::unsafe_gate(QuarantineGate gate) {
  Detail d;
  d.gate = gate;
  return QuarantineServiceError(Kind::UnsafeGate, std::move(d));
}
// Kept apart from Read so that a failed size or existence query is not mistaken for a failed read
// of the contents.
QuarantineServiceError QuarantineServiceError::metadata(const ObjectName& object, backend::BackendError source) {
  return QuarantineServiceError(Kind::Metadata, Detail{.object = object.text(), .source = std::move(source)});
}
// In a move, the expected size is the number of bytes read and the actual one is what the metadata
// states.
QuarantineServiceError QuarantineServiceError::backend_state(const ObjectName& object, uint64_t expected_size,
                                                             uint64_t actual_size) {
  return QuarantineServiceError(
      Kind::BackendState, Detail{.object = object.text(), .expected_size = expected_size, .actual_size = actual_size});
}
// The reason is kept as a view; the kInventory constants meet this because they have static
// storage.
QuarantineServiceError QuarantineServiceError::inventory_mismatch(std::string object_id,
                                                                  const ObjectName& quarantine_object,
                                                                  const ObjectName& source_object,
                                                                  std::string_view reason) {
  // Here object is the quarantine copy and not the source. Designated initializers must follow the
  // order in which Detail declares its members, so these cannot be rearranged freely.
  return QuarantineServiceError(Kind::InventoryMismatch, Detail{.object = quarantine_object.text(),
                                                                .source_object = source_object.text(),
                                                                .object_id = std::move(object_id),
                                                                .text = reason});
}
QuarantineServiceError QuarantineServiceError::inventory_token_mismatch(const ObjectName& inventory_object) {
  return QuarantineServiceError(Kind::InventoryTokenMismatch, Detail{.object = inventory_object.text()});
}
QuarantineServiceError QuarantineServiceError::digest(const ObjectName& inventory_object,
                                                      core::Sha256Error source) {
  return QuarantineServiceError(Kind::Digest, Detail{.object = inventory_object.text(), .source = source});
}

namespace {

// Yields an empty string when the error has no underlying cause. Any further alternative of Source
// must offer to_string(), or the visitor does not compile.
std::string source_text(const QuarantineServiceError::Source& source) {
  return std::visit(
      [](const auto& e) -> std::string {
        // The branch has to be chosen at compile time: std::monostate has no to_string(), so an
        // ordinary if would not compile.
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, std::monostate>) {
          return {};
        } else {
          return e.to_string();
        }
      },
      source);
}

}  // namespace

// The cause is rendered before the switch for each kind; where there is none the text is empty and
// the case does not use it.
std::string QuarantineServiceError::to_string() const {
  const Detail& d = error_.payload();
  const std::string src = source_text(d.source);
  // There is no default case, so a compiler that checks enum switches can point out a kind without
  // a message.
  switch (kind()) {
    case Kind::UnsupportedCapability: return "backend does not support " + backend::to_string(d.capability);
    case Kind::Layout: return "failed to build quarantine object name: " + src;
    case Kind::Missing: return "required object " + d.object + " is missing";
    case Kind::Read: return "failed to read object " + d.object + ": " + src;
    case Kind::Decode: return "failed to decode quarantine inventory " + d.object + ": " + src;
    case Kind::Encode: return "failed to encode quarantine inventory " + d.object + ": " + src;
    case Kind::Publish: return "failed to publish quarantine inventory " + d.object + ": " + src;
    case Kind::InvalidPublishMetadata:
      return "quarantine inventory " + d.object + " has invalid publish metadata " + std::string(d.text);
    case Kind::DatabaseMismatch:
      return "quarantine inventory " + d.object + " database mismatch: expected " + d.expected + ", found " + d.actual;
    case Kind::BranchMismatch:
      return "quarantine inventory " + d.object + " branch mismatch: expected " + d.expected + ", found " + d.actual;
    case Kind::CodecMismatch:
      return "quarantine inventory " + d.object + " codec mismatch: expected " + d.expected + ", found " + d.actual;
    case Kind::InvalidRequest: return "quarantine request field " + std::string(d.text) + " is invalid";
    case Kind::UnsafeGate: return "quarantine request is blocked by " + std::string(name(d.gate));
    case Kind::Metadata: return "failed to read metadata for object " + d.object + ": " + src;
    case Kind::BackendState:
      return "object " + d.object + " metadata size mismatch: expected " + std::to_string(d.expected_size) +
             ", found " + std::to_string(d.actual_size);
    case Kind::InventoryMismatch:
      // With object id o1, source S and copy Q this reads "quarantine inventory entry o1 for S
      // disagrees with Q: source and quarantine bytes differ".
      return "quarantine inventory entry " + d.object_id + " for " + d.source_object + " disagrees with " + d.object +
             ": " + std::string(d.text);
    case Kind::InventoryTokenMismatch:
      return "quarantine inventory " + d.object + " advanced past the purge proof token";
    case Kind::Digest: return "failed to compute token of quarantine inventory " + d.object + ": " + src;
  }
  // Reached only when the kind holds a value outside the enumerators listed above.
  return "quarantine service error";
}

// For a missing object this gives "QuarantineServiceError::Missing { ... }", with the to_string
// text passed through debug_quote inside the braces.
std::string QuarantineServiceError::debug_string() const {
  return "QuarantineServiceError::" + std::string(name(kind())) + " { " + backend::debug_quote(to_string()) + " }";
}

// Sets the two flags as exact opposites and does not look at durability. A non-durable removal
// would count as removed here, so delete_source deals with that case before calling.
QuarantineDeleteOutcome QuarantineDeleteOutcome::from_outcome(backend::DeleteOutcome outcome) {
  QuarantineDeleteOutcome result{outcome.object, std::nullopt, std::nullopt, !outcome.already_absent,
                                 outcome.already_absent};
  // Moved in last, because the lines above still read the name and the flag from the outcome.
  result.outcome = std::move(outcome);
  return result;
}

// Besides Moved, Completed and AlreadyComplete, the kinds name the step at which a move stopped or
// what the delete found.
constexpr core::EnumName<QuarantineObjectReportKind> kQuarantineObjectReportKindNames[] = {
    {QuarantineObjectReportKind::Moved, "Moved"},
    {QuarantineObjectReportKind::AlreadyComplete, "AlreadyComplete"},
    {QuarantineObjectReportKind::Completed, "Completed"},
    {QuarantineObjectReportKind::SourceAlreadyAbsent, "SourceAlreadyAbsent"},
    {QuarantineObjectReportKind::SourceDeleteFailed, "SourceDeleteFailed"},
    {QuarantineObjectReportKind::InventoryPublishFailed, "InventoryPublishFailed"},
    {QuarantineObjectReportKind::InventoryPublishUncertain, "InventoryPublishUncertain"},
    {QuarantineObjectReportKind::ObjectPublishFailed, "ObjectPublishFailed"},
    {QuarantineObjectReportKind::ObjectPublishUncertain, "ObjectPublishUncertain"},
};
std::string_view name(QuarantineObjectReportKind kind) {
  return core::enum_name(kQuarantineObjectReportKindNames, kind, "Unknown");
}

// True when the object may be visible despite the failure, so VisibleDurabilityUnconfirmed on the
// copy gives ObjectPublishUncertain. Any other kind, including one added later, counts as a
// definite failure until it is listed here.
bool publish_failure_is_uncertain(backend::PublishFailureKind kind) {
  return kind == backend::PublishFailureKind::VisibilityUnknown ||
         kind == backend::PublishFailureKind::VisibleDurabilityUnconfirmed;
}

}  // namespace morvex::storage::service
