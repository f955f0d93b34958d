// Texts of the quarantine errors, gates and report kinds.
#include "storage/service/quarantine_types.h"

namespace morvex::storage::service {

std::string_view name(QuarantineGate gate) {
  switch (gate) {
    case QuarantineGate::Safe: return "safe";
    case QuarantineGate::Referenced: return "referenced";
    case QuarantineGate::UnsafeRecovery: return "unsafe recovery";
    case QuarantineGate::ProofIncomplete: return "proof incomplete";
  }
  return "unknown";
}

std::string database_id_text(const QuarantineDatabaseId& id) {
  std::string out = "[";
  for (size_t i = 0; i < id.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(id[i]);
  }
  return out + "]";
}

std::string_view name(QuarantineServiceError::Kind kind) {
  using K = QuarantineServiceError::Kind;
  switch (kind) {
    case K::UnsupportedCapability: return "UnsupportedCapability";
    case K::Layout: return "Layout";
    case K::Missing: return "Missing";
    case K::Read: return "Read";
    case K::Decode: return "Decode";
    case K::Encode: return "Encode";
    case K::Publish: return "Publish";
    case K::InvalidPublishMetadata: return "InvalidPublishMetadata";
    case K::DatabaseMismatch: return "DatabaseMismatch";
    case K::BranchMismatch: return "BranchMismatch";
    case K::CodecMismatch: return "CodecMismatch";
    case K::InvalidRequest: return "InvalidRequest";
    case K::UnsafeGate: return "UnsafeGate";
    case K::Metadata: return "Metadata";
    case K::BackendState: return "BackendState";
    case K::InventoryMismatch: return "InventoryMismatch";
    case K::InventoryTokenMismatch: return "InventoryTokenMismatch";
  }
  return "Unknown";
}

using E = QuarantineServiceError;

E E::unsupported_capability(backend::BackendCapability capability) {
  Detail d;
  d.capability = capability;
  return E(Kind::UnsupportedCapability, std::move(d));
}
E E::layout(LayoutError source) { return E(Kind::Layout, Detail{.source = std::move(source)}); }
E E::missing(const ObjectName& object) { return E(Kind::Missing, Detail{.object = object.text()}); }
E E::read(const ObjectName& object, backend::BackendError source) {
  return E(Kind::Read, Detail{.object = object.text(), .source = std::move(source)});
}
E E::decode(const ObjectName& object, format::FormatError source) {
  return E(Kind::Decode, Detail{.object = object.text(), .source = source});
}
E E::encode(const ObjectName& object, format::FormatError source) {
  return E(Kind::Encode, Detail{.object = object.text(), .source = source});
}
E E::publish(const ObjectName& object, backend::PublishError source) {
  return E(Kind::Publish, Detail{.object = object.text(), .source = std::move(source)});
}
E E::invalid_publish_metadata(const ObjectName& object, std::string_view field) {
  return E(Kind::InvalidPublishMetadata, Detail{.object = object.text(), .text = field});
}
E E::database_mismatch(const ObjectName& object, const QuarantineDatabaseId& expected,
                       const QuarantineDatabaseId& actual) {
  return E(Kind::DatabaseMismatch,
           Detail{.object = object.text(), .expected = database_id_text(expected), .actual = database_id_text(actual)});
}
E E::branch_mismatch(const ObjectName& object, const core::BranchId& expected, const core::BranchId& actual) {
  return E(Kind::BranchMismatch,
           Detail{.object = object.text(), .expected = core::to_string(expected), .actual = core::to_string(actual)});
}
E E::codec_mismatch(const ObjectName& object, std::string expected, std::string actual) {
  return E(Kind::CodecMismatch,
           Detail{.object = object.text(), .expected = std::move(expected), .actual = std::move(actual)});
}
E E::invalid_request(std::string_view field) { return E(Kind::InvalidRequest, Detail{.text = field}); }
E E::unsafe_gate(QuarantineGate gate) {
  Detail d;
  d.gate = gate;
  return E(Kind::UnsafeGate, std::move(d));
}
E E::metadata(const ObjectName& object, backend::BackendError source) {
  return E(Kind::Metadata, Detail{.object = object.text(), .source = std::move(source)});
}
E E::backend_state(const ObjectName& object, uint64_t expected_size, uint64_t actual_size) {
  return E(Kind::BackendState,
           Detail{.object = object.text(), .expected_size = expected_size, .actual_size = actual_size});
}
E E::inventory_mismatch(std::string object_id, const ObjectName& quarantine_object, const ObjectName& source_object,
                        std::string_view reason) {
  return E(Kind::InventoryMismatch, Detail{.object = quarantine_object.text(),
                                           .source_object = source_object.text(),
                                           .object_id = std::move(object_id),
                                           .text = reason});
}
E E::inventory_token_mismatch(const ObjectName& inventory_object) {
  return E(Kind::InventoryTokenMismatch, Detail{.object = inventory_object.text()});
}

namespace {

std::string source_text(const E::Source& source) {
  return std::visit(
      [](const auto& e) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, std::monostate>) {
          return {};
        } else {
          return e.to_string();
        }
      },
      source);
}

}  // namespace

std::string E::to_string() const {
  const Detail& d = error_.payload();
  const std::string src = source_text(d.source);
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
      return "quarantine inventory entry " + d.object_id + " for " + d.source_object + " disagrees with " + d.object +
             ": " + std::string(d.text);
    case Kind::InventoryTokenMismatch:
      return "quarantine inventory " + d.object + " advanced past the purge proof token";
  }
  return "quarantine service error";
}

std::string E::debug_string() const {
  return "QuarantineServiceError::" + std::string(name(kind())) + " { " + backend::debug_quote(to_string()) + " }";
}

QuarantineDeleteOutcome QuarantineDeleteOutcome::from_outcome(backend::DeleteOutcome outcome) {
  QuarantineDeleteOutcome result{outcome.object, std::nullopt, std::nullopt, !outcome.already_absent,
                                 outcome.already_absent};
  result.outcome = std::move(outcome);
  return result;
}

std::string_view name(QuarantineObjectReportKind kind) {
  using K = QuarantineObjectReportKind;
  switch (kind) {
    case K::Moved: return "Moved";
    case K::AlreadyComplete: return "AlreadyComplete";
    case K::Completed: return "Completed";
    case K::SourceAlreadyAbsent: return "SourceAlreadyAbsent";
    case K::SourceDeleteFailed: return "SourceDeleteFailed";
    case K::InventoryPublishFailed: return "InventoryPublishFailed";
    case K::InventoryPublishUncertain: return "InventoryPublishUncertain";
    case K::ObjectPublishFailed: return "ObjectPublishFailed";
    case K::ObjectPublishUncertain: return "ObjectPublishUncertain";
  }
  return "Unknown";
}

bool publish_failure_is_uncertain(backend::PublishFailureKind kind) {
  return kind == backend::PublishFailureKind::VisibilityUnknown ||
         kind == backend::PublishFailureKind::VisibleDurabilityUnconfirmed;
}

}  // namespace morvex::storage::service
