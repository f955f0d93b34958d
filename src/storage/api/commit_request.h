// The storage API's commit request: puts and deletes on one branch with the
// caller's settings. Distinct from the commit layer's batch, into which
// map_commit_request translates it; `create` checks only what needs no
// runtime (non-empty, no duplicate keys, no zero time-to-live), the rest is
// refused when the request is mapped.
//
// Plain value; built on one thread, then moved to the committer.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/branch.h"
#include "core/time.h"
#include "core/version.h"
#include "storage/api/storage_api_error.h"
#include "storage/commit/commit_config.h"
#include "storage/row.h"

namespace morvex::storage::api::commit {

using StorageKey = std::vector<uint8_t>;

// The most row mutations one commit holds: the runtimes this API opens
// refuse a larger batch whole.
inline constexpr uint64_t kMaxCommitMutations =
    storage::commit::CommitRuntimeConfig::storage_api_default().max_mutations_per_batch;

// A time-to-live: whole seconds plus nanoseconds.
struct TtlDuration {
  uint64_t seconds = 0;
  uint32_t nanos = 0;
  constexpr bool is_zero() const { return seconds == 0 && nanos == 0; }
  bool operator==(const TtlDuration&) const = default;
};

// g++ 12 reports the implicit move of a CommitPut inside a CommitMutation
// variant (a vector of mutations growing) as a read of uninitialized bytes
// wherever it inlines it: a known false positive of its
// -Wmaybe-uninitialized with std::variant, silenced for this type alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
struct CommitPut {
  StorageSpaceId storage_space;
  StorageKey key;
  std::vector<uint8_t> value;
  std::optional<TtlDuration> ttl;
  bool operator==(const CommitPut&) const = default;
};
#pragma GCC diagnostic pop

struct CommitDelete {
  StorageSpaceId storage_space;
  StorageKey key;
  bool operator==(const CommitDelete&) const = default;
};

using CommitMutation = std::variant<CommitPut, CommitDelete>;

// A compare-and-set expectation: the key's current version must be
// `expected_version`, or the key must be absent when it is none.
struct CommitExpectation {
  StorageSpaceId storage_space;
  StorageKey key;
  std::optional<core::CommitVersion> expected_version;
  bool operator==(const CommitExpectation&) const = default;
};

enum class CommitDurabilityRequest : uint8_t { RuntimeDefault = 0, CacheOnly = 1, Standard = 2, Always = 3 };
std::string_view name(CommitDurabilityRequest request);

struct CommitOptions {
  // The branch generation the caller pinned; zero is refused when mapped.
  std::optional<uint64_t> expected_generation;
  // The caller's wall-clock instant, passed through unchanged.
  std::optional<core::Timestamp> committed_at;
  // Clear (and no expectations): a blind write, no read view is captured.
  bool require_conflict_check = false;
  CommitDurabilityRequest durability = CommitDurabilityRequest::RuntimeDefault;
  bool operator==(const CommitOptions&) const = default;
};

class CommitRequest {
 public:
  // Refuses an empty list ("mutations"), a put with a zero time-to-live
  // ("ttl") and a second mutation of one (space, key) ("mutations"); the
  // mutations are examined in order and the first failing one decides.
  // Leaves the options unexamined and the expectations empty.
  static ApiResult<CommitRequest> create(const core::BranchId& branch_id, std::vector<CommitMutation> mutations,
                                         CommitOptions options);

  // The same checks, for a conditional write carrying compare-and-set
  // expectations.
  static ApiResult<CommitRequest> create_conditional(const core::BranchId& branch_id,
                                                     std::vector<CommitMutation> mutations,
                                                     std::vector<CommitExpectation> expectations,
                                                     CommitOptions options);

  const core::BranchId& branch_id() const { return branch_id_; }
  const std::vector<CommitMutation>& mutations() const { return mutations_; }
  const std::vector<CommitExpectation>& expectations() const { return expectations_; }
  const CommitOptions& options() const { return options_; }

  bool operator==(const CommitRequest&) const = default;

 private:
  // The commit entry's move path lends the keys and values to the commit
  // layer's batch and puts them back when the commit is refused; the list of
  // mutations itself (and with it what `create` checked) never changes.
  friend struct CommitRequestRows;

  CommitRequest(core::BranchId branch_id, std::vector<CommitMutation> mutations,
                std::vector<CommitExpectation> expectations, CommitOptions options)
      : branch_id_(branch_id), mutations_(std::move(mutations)), expectations_(std::move(expectations)),
        options_(options) {}

  core::BranchId branch_id_;
  std::vector<CommitMutation> mutations_;
  std::vector<CommitExpectation> expectations_;
  CommitOptions options_;
};

}  // namespace morvex::storage::api::commit
