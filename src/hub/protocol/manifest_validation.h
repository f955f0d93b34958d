// What can be wrong with a manifest that reads: the first fault that
// `Manifest::validate` finds, holding copies of what it names so it outlives
// the manifest. Display only; it is never written to JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hub/protocol/branch_name.h"
#include "hub/protocol/object_path.h"

namespace morvex::hub::protocol {

// Which hash of a manifest declares another algorithm than the manifest.
struct AlgorithmMismatchField {
  enum class Kind : uint8_t { object_hash, branch_head_commit, schema_hash, preview_hash, base_manifest_hash,
                              subject_hash };
  Kind kind = Kind::object_hash;
  size_t index = 0;  // into objects or branches

  std::string to_string() const;
  bool operator==(const AlgorithmMismatchField&) const = default;
};

class ManifestValidationError {
 public:
  enum class Kind : uint8_t {
    unsupported_format_version,
    default_branch_missing,
    duplicate_branch,
    duplicate_object_path,
    object_count_mismatch,
    total_size_mismatch,
    size_overflow,
    empty_capability,
    duplicate_capability,
    algorithm_mismatch,
    created_not_utc,
  };

  static ManifestValidationError unsupported_format_version(uint32_t found);
  static ManifestValidationError default_branch_missing(const name::BranchName& branch);
  static ManifestValidationError duplicate_branch(const name::BranchName& branch);
  static ManifestValidationError duplicate_object_path(const ObjectPath& path);
  static ManifestValidationError object_count_mismatch(uint64_t declared, uint64_t actual);
  static ManifestValidationError total_size_mismatch(uint64_t declared, uint64_t actual);
  static ManifestValidationError size_overflow(size_t index);
  static ManifestValidationError empty_capability(size_t index);
  static ManifestValidationError duplicate_capability(std::string capability);
  static ManifestValidationError algorithm_mismatch(AlgorithmMismatchField field, std::string declared,
                                                    std::string_view expected);
  static ManifestValidationError created_not_utc(int32_t offset_seconds);

  Kind kind() const { return kind_; }
  // The name, path, capability or declared algorithm the fault is about.
  const std::string& text() const { return text_; }
  // The first and second number the fault carries (found / declared, actual;
  // an index; an offset in seconds, as a signed value in `first`).
  int64_t first() const { return first_; }
  uint64_t second() const { return second_; }
  const AlgorithmMismatchField& field() const { return field_; }

  std::string to_string() const;
  bool operator==(const ManifestValidationError&) const = default;

 private:
  explicit ManifestValidationError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string text_;
  std::string_view expected_;  // a static text
  int64_t first_ = 0;
  uint64_t second_ = 0;
  AlgorithmMismatchField field_;
};

}  // namespace morvex::hub::protocol
