// The dataset manifest the hub serves under /v1/manifests/<hash>: the bundle's
// hash algorithm, creation time, engine requirement, branches and objects.
// Read strictly, since a clone relies on it: unknown keys are refused at
// every level, a key given twice is refused, and a format version other than
// 1 fails the read the moment it is met. Each record is also read from an
// array of its values in declaration order; a manifest's four optional
// values and an object's content type may be left off its end.
//
// The system never writes a manifest: its writers exist for the records'
// own round-trip checks.
// A manifest that reads can still contradict itself; `validate` checks it
// before anything relies on it (manifest_validation.h).
#pragma once

#include "core/date_time.h"
#include "core/json/record_members.h"
#include "hub/protocol/branch_name.h"
#include "hub/protocol/hash.h"
#include "hub/protocol/hash_algorithm.h"
#include "hub/protocol/object_path.h"

namespace morvex::hub::protocol {

class ManifestValidationError;

struct EngineCompatibility {
  std::string required_engine_version;  // a semantic-version requirement, matched by the clone
  uint32_t capability_registry_version = 0;
  std::vector<std::string> required_capabilities;

  MORVEX_RECORD_MEMBERS(EngineCompatibility);
};

struct BranchEntry {
  name::BranchName name;
  std::string head_commit;  // any text; a content hash when the hub names commits by one

  MORVEX_RECORD_MEMBERS(BranchEntry);
};

struct ManifestObject {
  Hash hash;
  ObjectPath path;
  uint64_t size_bytes = 0;
  std::optional<std::string> content_type;

  MORVEX_RECORD_MEMBERS(ManifestObject);
};

struct Subject {
  Hash hash;

  MORVEX_RECORD_MEMBERS(Subject);
};

struct Manifest {
  static constexpr uint32_t kFormatVersion = 1;

  uint32_t manifest_format_version = kFormatVersion;
  HashAlgorithm bundle_hash_algorithm = HashAlgorithm::blake3;
  core::DateTime created;
  EngineCompatibility engine_compatibility;
  name::BranchName default_branch;
  std::vector<BranchEntry> branches;
  uint64_t total_size_bytes = 0;
  uint64_t object_count = 0;
  std::vector<ManifestObject> objects;
  std::optional<Hash> schema_hash;
  std::optional<Hash> preview_hash;
  std::optional<Hash> base_manifest_hash;
  std::optional<Subject> subject;

  // A hub answer's body: exactly one JSON value, white space around it, at
  // most 127 levels deep.
  static Result<Manifest, core::json::JsonReadError> read(std::string_view body);

  // The first way the manifest contradicts itself, in a fixed order.
  Result<void, ManifestValidationError> validate() const;
  static Result<void, ManifestValidationError> check_capabilities(const std::vector<std::string>& capabilities);
  Result<void, ManifestValidationError> check_algorithm_consistency() const;

  MORVEX_RECORD_MEMBERS(Manifest);
};

}  // namespace morvex::hub::protocol
