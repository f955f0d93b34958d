// The checks run in a fixed order and the first failing one decides: branch
// names, the default branch, object paths, the object count, the size sum
// (with an overflow check, never wrapping), the declared total, capability
// names, hash algorithms, and last the creation time's offset.
#include "hub/protocol/manifest_validation.h"

#include <unordered_set>

#include "hub/protocol/manifest.h"

namespace morvex::hub::protocol {

// Gives the place as a path into the manifest's JSON. `index` counts from 0 and is used for the
// two list kinds only: `branch_head_commit` with index 2 gives "branches[2].head_commit".
std::string AlgorithmMismatchField::to_string() const {
  switch (kind) {
    case Kind::object_hash:
      return "objects[" + std::to_string(index) + "].hash";
    case Kind::branch_head_commit:
      return "branches[" + std::to_string(index) + "].head_commit";
    case Kind::schema_hash:
      return "schema_hash";
    case Kind::preview_hash:
      return "preview_hash";
    case Kind::base_manifest_hash:
      return "base_manifest_hash";
    case Kind::subject_hash:
      return "subject.hash";
  }
  // Reached only by a value outside the enumeration. Without a `default` case, a compiler can warn
  // when a new kind is not handled above.
  return {};
}

ManifestValidationError ManifestValidationError::unsupported_format_version(uint32_t found) {
  ManifestValidationError error(Kind::unsupported_format_version);
  error.first_ = found;
  error.second_ = Manifest::kFormatVersion;
  return error;
}

ManifestValidationError ManifestValidationError::default_branch_missing(const name::BranchName& branch) {
  ManifestValidationError error(Kind::default_branch_missing);
  error.text_ = branch.text();
  return error;
}

ManifestValidationError ManifestValidationError::duplicate_branch(const name::BranchName& branch) {
  ManifestValidationError error(Kind::duplicate_branch);
  error.text_ = branch.text();
  return error;
}

ManifestValidationError ManifestValidationError::duplicate_object_path(const ObjectPath& path) {
  ManifestValidationError error(Kind::duplicate_object_path);
  error.text_ = path.text();
  return error;
}

ManifestValidationError ManifestValidationError::object_count_mismatch(uint64_t declared, uint64_t actual) {
  ManifestValidationError error(Kind::object_count_mismatch);
  // A count above the signed range turns negative here and comes back whole when `to_string` casts
  // it to `uint64_t`: 2^64 - 1 is held as -1. A caller of `first()` has to cast it the same way.
  error.first_ = static_cast<int64_t>(declared);
  error.second_ = actual;
  return error;
}

ManifestValidationError ManifestValidationError::total_size_mismatch(uint64_t declared, uint64_t actual) {
  ManifestValidationError error(Kind::total_size_mismatch);
  error.first_ = static_cast<int64_t>(declared);
  error.second_ = actual;
  return error;
}

ManifestValidationError ManifestValidationError::size_overflow(size_t index) {
  ManifestValidationError error(Kind::size_overflow);
  // The index goes into `second_`, as for an empty capability; `first_` stays 0.
  error.second_ = index;
  return error;
}

ManifestValidationError ManifestValidationError::empty_capability(size_t index) {
  ManifestValidationError error(Kind::empty_capability);
  error.second_ = index;
  return error;
}

ManifestValidationError ManifestValidationError::duplicate_capability(std::string capability) {
  ManifestValidationError error(Kind::duplicate_capability);
  error.text_ = std::move(capability);
  return error;
}

ManifestValidationError ManifestValidationError::algorithm_mismatch(AlgorithmMismatchField field,
                                                                    std::string declared,
                                                                    std::string_view expected) {
  ManifestValidationError error(Kind::algorithm_mismatch);
  error.field_ = field;
  error.text_ = std::move(declared);
  // Kept as a view, not copied, so `expected` must outlive the error.
  // `check_algorithm_consistency` passes an entry of the static name table.
  error.expected_ = expected;
  return error;
}

ManifestValidationError ManifestValidationError::created_not_utc(int32_t offset_seconds) {
  ManifestValidationError error(Kind::created_not_utc);
  // Unlike the counts, this is a true signed number: an offset west of UTC stays negative.
  error.first_ = offset_seconds;
  return error;
}

std::string ManifestValidationError::to_string() const {
  // The declared and actual counts are held as u64 bit patterns in first_.
  const auto declared = static_cast<uint64_t>(first_);
  switch (kind_) {
    case Kind::unsupported_format_version:
      return "unsupported manifest_format_version " + std::to_string(declared) + "; this build supports " +
             std::to_string(second_);
    case Kind::default_branch_missing:
      return "default_branch `" + text_ + "` not present in branches list";
    case Kind::duplicate_branch:
      return "branches list contains duplicate name `" + text_ + "`";
    case Kind::duplicate_object_path:
      return "objects list contains duplicate path `" + text_ + "`";
    case Kind::object_count_mismatch:
      return "object_count is " + std::to_string(declared) + " but objects.len() is " + std::to_string(second_);
    case Kind::total_size_mismatch:
      return "total_size_bytes is " + std::to_string(declared) + " but \xce\xa3 objects.size_bytes is " +
             std::to_string(second_);
    case Kind::size_overflow:
      return "\xce\xa3 objects.size_bytes overflows u64 at index " + std::to_string(second_);
    case Kind::empty_capability:
      return "required_capabilities contains empty string at index " + std::to_string(second_);
    case Kind::duplicate_capability:
      return "required_capabilities contains duplicate `" + text_ + "`";
    case Kind::algorithm_mismatch:
      return field_.to_string() + " declares algorithm `" + text_ + "` but manifest's bundle_hash_algorithm is `" +
             std::string(expected_) + "`";
    case Kind::created_not_utc:
      // Prints `first_` itself, not `declared`: an offset of -3600 would otherwise show as
      // 18446744073709548016.
      return "`created` is not UTC (offset is " + std::to_string(first_) +
             "s); UTC required for persisted timestamps";
  }
  return {};
}

namespace {

// The part of a hash text before its first colon; empty without one.
std::string_view declared_algorithm(std::string_view text) {
  // "a:b:c" gives "a". The result points into `text`, so it must be copied before that text goes
  // away.
  const size_t colon = text.find(':');
  return colon == std::string_view::npos ? std::string_view() : text.substr(0, colon);
}

}  // namespace

// One pass makes both checks, so the lowest faulty index decides: {"a", "a", ""} reports the
// duplicate at 1, not the empty string at 2. Names are compared byte for byte, and an empty list
// passes. The set's views point into `capabilities`, which outlives them.
Result<void, ManifestValidationError> Manifest::check_capabilities(const std::vector<std::string>& capabilities) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(capabilities.size());
  for (size_t i = 0; i < capabilities.size(); ++i) {
    if (capabilities[i].empty()) return std::unexpected(ManifestValidationError::empty_capability(i));
    if (!seen.insert(capabilities[i]).second)
      return std::unexpected(ManifestValidationError::duplicate_capability(capabilities[i]));
  }
  return {};
}

Result<void, ManifestValidationError> Manifest::check_algorithm_consistency() const {
  using Field = AlgorithmMismatchField::Kind;
  // This view ends up inside any error returned from here, which is why it must come from the
  // static table and not from a local string.
  const std::string_view expected = algorithm_name(bundle_hash_algorithm);
  // The one comparison behind every field below. The error gets its own copy of `declared`, since
  // that view may point into a local hash.
  auto check = [&](std::string_view text, AlgorithmMismatchField field) -> Result<void, ManifestValidationError> {
    const std::string_view declared = declared_algorithm(text);
    if (declared != expected)
      return std::unexpected(ManifestValidationError::algorithm_mismatch(field, std::string(declared), expected));
    return {};
  };
  for (size_t i = 0; i < objects.size(); ++i)
    MORVEX_TRY(check(objects[i].hash.text(), {Field::object_hash, i}));
  for (size_t i = 0; i < branches.size(); ++i) {
    // A head commit that is no content hash names a commit some other way.
    auto head = Hash::parse(branches[i].head_commit);
    // A head commit such as "main-42" does not parse and is skipped without an error. One that
    // parses is checked like the other hashes.
    if (head) MORVEX_TRY(check(head->text(), {Field::branch_head_commit, i}));
  }
  // The optional hashes are checked only when present. Their index is a filler 0, which
  // `to_string` leaves out for these kinds.
  if (schema_hash) MORVEX_TRY(check(schema_hash->text(), {Field::schema_hash, 0}));
  if (preview_hash) MORVEX_TRY(check(preview_hash->text(), {Field::preview_hash, 0}));
  if (base_manifest_hash) MORVEX_TRY(check(base_manifest_hash->text(), {Field::base_manifest_hash, 0}));
  if (subject) MORVEX_TRY(check(subject->hash.text(), {Field::subject_hash, 0}));
  return {};
}

// Stops at the first fault, so a manifest with several reports one. The version is checked again
// although `read` refuses others, because a `Manifest` can also be filled in by code.
Result<void, ManifestValidationError> Manifest::validate() const {
  if (manifest_format_version != kFormatVersion)
    return std::unexpected(ManifestValidationError::unsupported_format_version(manifest_format_version));

  // The views point into the manifest's own branch names, which spares copies; the set lives no
  // longer than this call.
  std::unordered_set<std::string_view> branch_names;
  branch_names.reserve(branches.size());
  for (const BranchEntry& branch : branches)
    if (!branch_names.insert(branch.name.text()).second)
      return std::unexpected(ManifestValidationError::duplicate_branch(branch.name));
  // An empty branch list always fails here, since the default branch must be one of the listed
  // names.
  if (!branch_names.contains(default_branch.text()))
    return std::unexpected(ManifestValidationError::default_branch_missing(default_branch));

  // Paths are compared by their exact text, so two that differ only in letter case count as
  // different.
  std::unordered_set<std::string_view> paths;
  paths.reserve(objects.size());
  for (const ManifestObject& object : objects)
    if (!paths.insert(object.path.text()).second)
      return std::unexpected(ManifestValidationError::duplicate_object_path(object.path));

  // An empty `objects` list passes when both `object_count` and `total_size_bytes` are 0.
  if (object_count != objects.size())
    return std::unexpected(ManifestValidationError::object_count_mismatch(object_count, objects.size()));

  uint64_t sum = 0;
  // Sizes of 2^64 - 1 and 1 fail at index 1. A wrapping sum would come to 0 and could match a
  // declared total of 0.
  for (size_t i = 0; i < objects.size(); ++i)
    if (__builtin_add_overflow(sum, objects[i].size_bytes, &sum))
      return std::unexpected(ManifestValidationError::size_overflow(i));
  if (total_size_bytes != sum)
    return std::unexpected(ManifestValidationError::total_size_mismatch(total_size_bytes, sum));

  MORVEX_TRY(check_capabilities(engine_compatibility.required_capabilities));
  MORVEX_TRY(check_algorithm_consistency());

  // The reader keeps the offset as the hub wrote it, so a time ending in "+01:00" arrives with
  // 3600 and is refused, even though it names a definite instant.
  if (created.offset_seconds != 0)
    return std::unexpected(ManifestValidationError::created_not_utc(created.offset_seconds));
  return {};
}

}  // namespace morvex::hub::protocol
