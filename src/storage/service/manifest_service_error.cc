// Texts of the manifest roles and errors, and the publish outcome check.
#include "storage/service/manifest_service_error.h"

#include "core/enum_names.h"

namespace morvex::storage::service {

// Builds, stores and prints the error shared by the manifest roles, and checks what a publish
// reported. A factory fixes the kind and fills the detail slots that kind uses, leaving the others
// empty. The accessors read the shared detail back, and both text forms are assembled from it on
// demand: the sentence form picks its wording by kind, the debug form mostly by which slots are
// filled. The outcome check runs after a publish and reports a disagreement through the same
// factories.
constexpr core::EnumName<ManifestRole> kManifestRoleNames[] = {
    {ManifestRole::Database, "database manifest"},
    {ManifestRole::Table, "table manifest"},
    {ManifestRole::BranchCatalog, "branch catalog manifest"},
    {ManifestRole::PendingReleases, "pending releases manifest"},
};
std::string_view name(ManifestRole role) { return core::enum_name(kManifestRoleNames, role, "unknown manifest"); }

// Kept apart from the table above because debug_string prints the enumerator spelling while
// to_string prints words: Table gives "Table" in one and "table manifest" in the other. A new role
// needs a row in both.
constexpr core::EnumName<ManifestRole> kManifestRoleVariantNames[] = {
    {ManifestRole::Database, "Database"},
    {ManifestRole::Table, "Table"},
    {ManifestRole::BranchCatalog, "BranchCatalog"},
    {ManifestRole::PendingReleases, "PendingReleases"},
};
std::string_view variant_name(ManifestRole role) { return core::enum_name(kManifestRoleVariantNames, role, "Unknown"); }

// A new Kind needs a row here for debug_string and a case in to_string, which does not read this
// table.
constexpr core::EnumName<ManifestServiceError::Kind> kManifestServiceErrorKindNames[] = {
    {ManifestServiceError::Kind::Layout, "Layout"},
    {ManifestServiceError::Kind::Missing, "Missing"},
    {ManifestServiceError::Kind::Read, "Read"},
    {ManifestServiceError::Kind::List, "List"},
    {ManifestServiceError::Kind::Decode, "Decode"},
    {ManifestServiceError::Kind::Encode, "Encode"},
    {ManifestServiceError::Kind::Publish, "Publish"},
    {ManifestServiceError::Kind::Delete, "Delete"},
    {ManifestServiceError::Kind::InvalidPublishMetadata, "InvalidPublishMetadata"},
    {ManifestServiceError::Kind::CodecMismatch, "CodecMismatch"},
    {ManifestServiceError::Kind::InvalidRecoveryFact, "InvalidRecoveryFact"},
};
std::string_view name(ManifestServiceError::Kind kind) {
  return core::enum_name(kManifestServiceErrorKindNames, kind, "Unknown");
}

// Defined here and only declared in the header, so code that reads the payload has to live in this
// file below this point. The factories fill it by position: object and field, then expected and
// actual, then source. Expected and actual have the same type, so swapping them would still
// compile and silently reverse the codec message.
struct ManifestServiceError::Detail {
  std::string object;
  // A view, not a copy: the text passed in must outlive the error and its copies. The outcome
  // check below passes string literals, which meet this.
  std::string_view field;
  std::string expected;
  std::string actual;
  Source source;
};

// No object name exists yet when building it failed, so the object slot stays empty and the
// message relies on the source.
ManifestServiceError ManifestServiceError::layout(ManifestRole role, LayoutError source) {
  return ManifestServiceError(role, Shared(Kind::Layout, Detail{{}, {}, {}, {}, std::move(source)}));
}
// The last empty initializer leaves the source at its first alternative, monostate, which is how
// debug_string knows there is no lower error to print.
ManifestServiceError ManifestServiceError::missing(ManifestRole role, const ObjectName& object) {
  return ManifestServiceError(role, Shared(Kind::Missing, Detail{object.text(), {}, {}, {}, {}}));
}
ManifestServiceError ManifestServiceError::read(ManifestRole role, const ObjectName& object,
                                                backend::BackendError source) {
  return ManifestServiceError(role, Shared(Kind::Read, Detail{object.text(), {}, {}, {}, std::move(source)}));
}
// The object slot holds the prefix here, so object() on a List error is not the name of one stored
// object.
ManifestServiceError ManifestServiceError::list(ManifestRole role, const ObjectPrefix& prefix,
                                                backend::BackendError source) {
  return ManifestServiceError(role, Shared(Kind::List, Detail{prefix.text(), {}, {}, {}, std::move(source)}));
}
ManifestServiceError ManifestServiceError::decode(ManifestRole role, const ObjectName& object,
                                                  format::FormatError source) {
  return ManifestServiceError(role, Shared(Kind::Decode, Detail{object.text(), {}, {}, {}, source}));
}
ManifestServiceError ManifestServiceError::encode(ManifestRole role, const ObjectName& object,
                                                  format::FormatError source) {
  return ManifestServiceError(role, Shared(Kind::Encode, Detail{object.text(), {}, {}, {}, source}));
}
// Takes no object name because the publish error carries its own; to_string therefore prints no
// separate name for this kind.
ManifestServiceError ManifestServiceError::publish(ManifestRole role, backend::PublishError source) {
  return ManifestServiceError(role, Shared(Kind::Publish, Detail{{}, {}, {}, {}, std::move(source)}));
}
ManifestServiceError ManifestServiceError::delete_failed(ManifestRole role, backend::DeleteError source) {
  return ManifestServiceError(role, Shared(Kind::Delete, Detail{{}, {}, {}, {}, std::move(source)}));
}
ManifestServiceError ManifestServiceError::invalid_publish_metadata(ManifestRole role, const ObjectName& object,
                                                                    std::string_view field) {
  return ManifestServiceError(role, Shared(Kind::InvalidPublishMetadata, Detail{object.text(), field, {}, {}, {}}));
}
// Takes no role and fixes it to Database, which lets to_string spell out "database manifest" for
// this kind instead of using the role.
ManifestServiceError ManifestServiceError::codec_mismatch(const ObjectName& object, std::string expected,
                                                          std::string actual) {
  return ManifestServiceError(
      ManifestRole::Database,
      Shared(Kind::CodecMismatch, Detail{object.text(), {}, std::move(expected), std::move(actual), {}}));
}
ManifestServiceError ManifestServiceError::invalid_recovery_fact(ManifestRole role, const ObjectName& object,
                                                                 std::string_view field) {
  return ManifestServiceError(role, Shared(Kind::InvalidRecoveryFact, Detail{object.text(), field, {}, {}, {}}));
}

// The returned reference points into the shared payload, so it must not be kept after the last
// error holding that payload is gone.
const std::string& ManifestServiceError::object() const { return error_.payload().object; }
std::string_view ManifestServiceError::field() const { return error_.payload().field; }
const std::string& ManifestServiceError::expected() const { return error_.payload().expected; }
const std::string& ManifestServiceError::actual() const { return error_.payload().actual; }
const ManifestServiceError::Source& ManifestServiceError::source() const { return error_.payload().source; }

// A missing table manifest stored under "a" reads "table manifest object a is missing".
std::string ManifestServiceError::to_string() const {
  const std::string role(name(role_));
  const std::string& obj = object();
  // Computed before the switch for all kinds, so the helper is also called when the source is
  // monostate; the cases without a source ignore the result.
  const std::string src = core::variant_source_text(source());
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // Kind added without a message.
  switch (kind()) {
    case Kind::Layout: return "failed to build " + role + " object name: " + src;
    case Kind::Missing: return role + " object " + obj + " is missing";
    case Kind::Read: return "failed to read " + role + " object " + obj + ": " + src;
    case Kind::List: return "failed to list " + role + " objects under " + obj + ": " + src;
    case Kind::Decode: return "failed to decode " + role + " " + obj + ": " + src;
    case Kind::Encode: return "failed to encode " + role + " " + obj + ": " + src;
    case Kind::Publish: return "failed to publish " + role + ": " + src;
    case Kind::Delete: return "failed to delete " + role + ": " + src;
    case Kind::InvalidPublishMetadata:
      return role + " object " + obj + " has invalid publish metadata " + std::string(field());
    case Kind::CodecMismatch:
      return "database manifest " + obj + " codec mismatch: expected " + expected() + ", found " + actual();
    case Kind::InvalidRecoveryFact:
      return role + " object " + obj + " has invalid recovery fact " + std::string(field());
  }
  // Reached only when the kind matches none of the cases; without it the function could end
  // without returning a value.
  return "manifest service error";
}

// The same missing table manifest reads ManifestServiceError::Missing { role: Table, object: "a"
// }, with the unused slots left out.
std::string ManifestServiceError::debug_string() const {
  std::string out =
      "ManifestServiceError::" + std::string(name(kind())) + " { role: " + std::string(variant_name(role_));
  if (!object().empty()) out += ", object: " + backend::debug_quote(object());
  if (!field().empty()) out += ", field: " + backend::debug_quote(field());
  // Chosen by kind and not by emptiness, so a codec id that is an empty string still shows up in
  // the mismatch.
  if (kind() == Kind::CodecMismatch) {
    out += ", expected: " + backend::debug_quote(expected()) + ", actual: " + backend::debug_quote(actual());
  }
  if (!std::holds_alternative<std::monostate>(source())) out += ", source: " + core::variant_source_debug(source());
  return out + " }";
}

// Called once the backend has reported success, so an error from here does not undo the write: in
// publish_replace the stored object may already be the new one. The error carries the expected
// name, not the one the backend reported.
Result<void, ManifestServiceError> validate_manifest_publish_outcome(ManifestRole role, const ObjectName& name,
                                                                     uint64_t byte_count,
                                                                     const backend::PublishOutcome& outcome) {
  if (outcome.object != name) return std::unexpected(ManifestServiceError::invalid_publish_metadata(role, name, "object"));
  // For an image of 120 bytes, an outcome reporting 100 stops here with "size_bytes", and its
  // durability is not looked at.
  if (outcome.metadata.size_bytes != byte_count) {
    return std::unexpected(ManifestServiceError::invalid_publish_metadata(role, name, "size_bytes"));
  }
  if (outcome.durability != backend::PublishDurability::Durable) {
    return std::unexpected(ManifestServiceError::invalid_publish_metadata(role, name, "durability"));
  }
  return {};
}

}  // namespace morvex::storage::service
