// What a caller observed of a key (`CommitObservedVersion`) and the record of
// a failed read or compare-and-set fact (`CommitConflict`). A conflict names
// its key by a 64-bit fingerprint and the user key's length only, so error
// texts and logs never carry key bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/branch.h"
#include "core/version.h"
#include "storage/row.h"

namespace morvex::storage::commit {

// Missing (no visible row) or Present(version). A well-formed Present never
// carries 0, but the value can hold it so that batch validation can refuse it.
class CommitObservedVersion {
 public:
  static constexpr CommitObservedVersion missing() { return CommitObservedVersion(); }
  static constexpr CommitObservedVersion present(core::CommitVersion version) {
    CommitObservedVersion v;
    v.present_ = true;
    v.version_ = version;
    return v;
  }

  constexpr bool is_present() const { return present_; }
  constexpr bool is_missing() const { return !present_; }
  // The version of Present; 0 for Missing.
  constexpr core::CommitVersion version() const { return version_; }

  constexpr bool operator==(const CommitObservedVersion&) const = default;

 private:
  constexpr CommitObservedVersion() = default;
  bool present_ = false;
  core::CommitVersion version_;
};

// Message form: "missing" or "present(7)".
std::string observed_version_display(const CommitObservedVersion& observed);
// Debug form: "Missing" or "Present(7)".
std::string debug_string(const CommitObservedVersion& observed);

enum class CommitConflictKind : uint8_t {
  ReadSet,  // a read fact failed
  Cas,      // a compare-and-set fact failed
};
std::string_view name(CommitConflictKind kind);

// FNV-1a (64-bit) over the key's length-prefixed branch id, storage space
// byte, space name and user key; lengths are little-endian u64.
uint64_t commit_key_fingerprint(const PhysicalKey& key);

struct CommitConflict {
  CommitConflictKind kind = CommitConflictKind::ReadSet;
  core::BranchId branch_id;
  uint8_t storage_space_id = 0;
  uint64_t key_fingerprint = 0;
  uint64_t user_key_len = 0;
  CommitObservedVersion expected = CommitObservedVersion::missing();
  CommitObservedVersion actual = CommitObservedVersion::missing();

  // Copies branch and storage space from the key and fingerprints it.
  static CommitConflict create(CommitConflictKind kind, const PhysicalKey& key, CommitObservedVersion expected,
                               CommitObservedVersion actual);

  bool operator==(const CommitConflict&) const = default;
};

std::string debug_string(const CommitConflict& conflict);

}  // namespace morvex::storage::commit
