// The manifest's records described once; every one of them refuses keys it
// does not declare and keys given twice, and reads each value as it is met.
#include "hub/protocol/manifest.h"

#include "core/json/record_codec.h"
#include "hub/protocol/hub_value_kinds.h"
#include "hub/protocol/manifest_validation.h"

namespace morvex::hub::protocol {

namespace json = core::json;

namespace {

// Refused the moment it is read, in either form, before any later key.
struct FormatVersionKind : json::ScalarKind<uint32_t> {
  // The base kind turns the JSON value into a number first, so a value that is no `uint32_t` fails
  // with the base's error and never reaches the version check.
  static Result<uint32_t, json::JsonReadError> read(const json::JsonContent& value, json::ContentSource source) {
    MORVEX_ASSIGN_OR_RETURN(uint32_t version, json::ScalarKind<uint32_t>::read(value, source));
    // The text comes from `ManifestValidationError`, so a read and `validate` word the refusal
    // alike: version 2 gives "unsupported manifest_format_version 2; this build supports 1".
    if (version != Manifest::kFormatVersion)
      return std::unexpected(json::JsonReadError(ManifestValidationError::unsupported_format_version(version).to_string()));
    return version;
  }
  // The seed is ignored because `read` refuses every number but this one, so a sample made from
  // the seed could not be read back.
  static uint32_t sample(uint64_t) { return Manifest::kFormatVersion; }
};

using HashAlgorithmKind = json::UnitVariantKind<HashAlgorithm, kHashAlgorithmNames>;

constexpr auto kEngineCompatibility = strict_record(json::describe<EngineCompatibility>(
    "EngineCompatibility", json::field("required_engine_version", &EngineCompatibility::required_engine_version),
    json::field("capability_registry_version", &EngineCompatibility::capability_registry_version),
    json::field("required_capabilities", &EngineCompatibility::required_capabilities)));

constexpr auto kBranchEntry = strict_record(json::describe<BranchEntry>(
    "BranchEntry", json::field("name", &BranchEntry::name), json::field("head_commit", &BranchEntry::head_commit)));

// `content_type` may be left off the array form's end, so it has to stay the last field.
constexpr auto kManifestObject = strict_record(json::describe<ManifestObject>(
    "ManifestObject", json::field("hash", &ManifestObject::hash), json::field("path", &ManifestObject::path),
    json::field("size_bytes", &ManifestObject::size_bytes),
    json::field("content_type", &ManifestObject::content_type, json::may_end_array)));

constexpr auto kSubject = strict_record(json::describe<Subject>("Subject", json::field("hash", &Subject::hash)));

// The array form takes its values in this order, so moving a field changes what such an array
// means, and the four that may be left off must stay at the end. With the version first, an array
// of another version fails before its other values are read; in an object that depends on where
// the key stands.
constexpr auto kManifest = strict_record(json::describe<Manifest>(
    "Manifest", json::field<FormatVersionKind>("manifest_format_version", &Manifest::manifest_format_version),
    json::field<HashAlgorithmKind>("bundle_hash_algorithm", &Manifest::bundle_hash_algorithm),
    json::field("created", &Manifest::created),
    json::field("engine_compatibility", &Manifest::engine_compatibility),
    json::field("default_branch", &Manifest::default_branch), json::field("branches", &Manifest::branches),
    json::field("total_size_bytes", &Manifest::total_size_bytes),
    json::field("object_count", &Manifest::object_count), json::field("objects", &Manifest::objects),
    json::field("schema_hash", &Manifest::schema_hash, json::may_end_array),
    json::field("preview_hash", &Manifest::preview_hash, json::may_end_array),
    json::field("base_manifest_hash", &Manifest::base_manifest_hash, json::may_end_array),
    json::field("subject", &Manifest::subject, json::may_end_array)));

}  // namespace

MORVEX_RECORD_CODECS_WITH_TREE(EngineCompatibility, kEngineCompatibility)
MORVEX_RECORD_CODECS_WITH_TREE(BranchEntry, kBranchEntry)
MORVEX_RECORD_CODECS_WITH_TREE(ManifestObject, kManifestObject)
MORVEX_RECORD_CODECS_WITH_TREE(Subject, kSubject)
MORVEX_RECORD_CODECS_WITH_TREE(Manifest, kManifest)

Result<Manifest, json::JsonReadError> Manifest::read(std::string_view body) {
  // Only the form is checked here: a body whose `object_count` disagrees with its `objects` list
  // still reads, and is caught by `validate`.
  return read_answer<Manifest>(body);
}

}  // namespace morvex::hub::protocol
