// CommitRuntimeError: the one error of the commit layer (batches, allocation,
// conflict checks, branch registry and guards, the unresolved-durable gate,
// timeline facts and the executors), and CommitLowerLayer, which layer below
// the commit layer failed. Reasons and field names are fixed texts chosen
// where the failure happens (string literals), so they are held as views.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/branch.h"
#include "core/layer_error.h"
#include "core/result.h"
#include "core/version.h"
#include "storage/commit/conflict_record.h"
#include "storage/table/table_error.h"

namespace morvex::storage::commit {

enum class CommitLowerLayer : uint8_t {
  BranchRuntime,
  StorageBudget,
  WalFormat,
  WalService,
};
std::string_view name(CommitLowerLayer layer);          // debug name, e.g. "BranchRuntime"
std::string_view display_text(CommitLowerLayer layer);  // e.g. "branch runtime"

// Immutable once made: the kind inline, the fields in one shared block, so a
// copy is a reference-count increment and a Result stays small.
// Any thread may use any value; nothing is mutable.
class CommitRuntimeError : public core::ErrorSourceLookup<CommitRuntimeError> {
 public:
  enum class Kind : uint8_t {
    InvalidConfig,
    InvalidCommitState,
    InvalidCommitPhase,
    InvalidVisibilityFacts,
    InvalidBatch,
    InvalidMutation,
    MutationTooLarge,
    MutationKeyTooLarge,
    InvalidValidationFacts,
    InvalidTimelineFact,
    TimelineConflict,
    DuplicateMutationKey,
    BranchMismatch,
    BranchAlreadyExists,
    BranchNotFound,
    BranchNotWritable,
    BranchGenerationMismatch,
    BranchGenerationExhausted,
    BranchGuardUnavailable,
    CommitQuiesceUnavailable,
    CommitConflict,
    DurabilityUncertain,
    DurableButNotVisible,
    UnresolvedDurableCommit,
    AppliedButNotVisible,
    StorageOwnedMutationSpace,
    BranchUnavailable,
    DurabilityUnavailable,
    VersionAllocatorOverflow,
    TimestampUnavailable,
    InvalidTimestampPolicy,
    LowerLayer,
  };

  using Source = std::shared_ptr<const core::LowerLayerError>;

  static CommitRuntimeError invalid_config(std::string_view field, std::string_view reason);
  static CommitRuntimeError invalid_commit_state(std::string_view reason);
  static CommitRuntimeError invalid_commit_phase(std::string_view reason);
  static CommitRuntimeError invalid_visibility_facts(std::string_view reason);
  static CommitRuntimeError invalid_batch(std::string_view reason);
  static CommitRuntimeError invalid_mutation(std::string_view reason);
  static CommitRuntimeError mutation_too_large(uint64_t row_len, uint64_t max_row_len);
  static CommitRuntimeError mutation_key_too_large(uint64_t key_len, uint64_t max_key_len);
  static CommitRuntimeError invalid_validation_facts(std::string_view reason);
  static CommitRuntimeError invalid_timeline_fact(std::string_view reason);
  static CommitRuntimeError timeline_conflict(std::string_view reason);
  static CommitRuntimeError duplicate_mutation_key(uint8_t space_id);
  static CommitRuntimeError branch_mismatch(core::BranchId expected, core::BranchId actual);
  static CommitRuntimeError branch_already_exists(core::BranchId branch_id);
  static CommitRuntimeError branch_not_found(core::BranchId branch_id);
  static CommitRuntimeError branch_not_writable(core::BranchId branch_id, std::string_view reason);
  static CommitRuntimeError branch_generation_mismatch(core::BranchId branch_id, uint64_t expected, uint64_t actual);
  static CommitRuntimeError branch_generation_exhausted(core::BranchId branch_id, uint64_t generation);
  static CommitRuntimeError branch_guard_unavailable(core::BranchId branch_id, std::string_view reason);
  static CommitRuntimeError commit_quiesce_unavailable(std::string_view reason);
  static CommitRuntimeError commit_conflict(commit::CommitConflict conflict);
  static CommitRuntimeError durability_uncertain(core::BranchId branch_id, core::CommitVersion commit_version,
                                                 std::string_view reason, Source source = nullptr);
  static CommitRuntimeError durable_but_not_visible(core::BranchId branch_id, core::CommitVersion commit_version,
                                                    std::string_view reason, Source source = nullptr);
  // DurableButNotVisible whose source is `error`, for a commit already durable
  // in the WAL whose apply or publication failed afterwards.
  static CommitRuntimeError durable_but_not_visible_with(core::BranchId branch_id,
                                                         core::CommitVersion commit_version, std::string_view reason,
                                                         CommitRuntimeError error);
  static CommitRuntimeError unresolved_durable_commit(core::BranchId branch_id, core::CommitVersion commit_version,
                                                      std::string_view reason);
  static CommitRuntimeError applied_but_not_visible(core::BranchId branch_id, core::CommitVersion commit_version,
                                                    std::string_view reason);
  static CommitRuntimeError storage_owned_mutation_space(uint8_t space_id);
  static CommitRuntimeError branch_unavailable(std::string_view reason);
  static CommitRuntimeError durability_unavailable(std::string_view reason);
  static CommitRuntimeError version_allocator_overflow(core::CommitVersion last_allocated);
  static CommitRuntimeError timestamp_unavailable(std::string_view reason, Source source = nullptr);
  static CommitRuntimeError invalid_timestamp_policy(std::string_view reason);
  static CommitRuntimeError lower_layer(CommitLowerLayer layer, std::string_view reason, Source source = nullptr);

  Kind kind() const { return error_.kind(); }

  // Field accessors; each returns a neutral value for variants without the field.
  std::string_view field() const;   // InvalidConfig
  std::string_view reason() const;  // every variant that carries a reason
  // BranchAlreadyExists .. BranchGuardUnavailable, DurabilityUncertain ..
  // AppliedButNotVisible; the conflict's branch for CommitConflict.
  core::BranchId branch_id() const;
  core::BranchId expected_branch() const;  // BranchMismatch
  core::BranchId actual_branch() const;    // BranchMismatch
  // MutationTooLarge: row_len / max_row_len; MutationKeyTooLarge: key_len /
  // max_key_len; BranchGenerationMismatch: expected / actual;
  // BranchGenerationExhausted: generation in first.
  uint64_t first_number() const;
  uint64_t second_number() const;
  uint8_t space_id() const;  // DuplicateMutationKey, StorageOwnedMutationSpace
  // DurabilityUncertain .. AppliedButNotVisible; last_allocated of VersionAllocatorOverflow.
  core::CommitVersion commit_version() const;
  std::optional<CommitLowerLayer> layer() const;  // LowerLayer
  const commit::CommitConflict* conflict() const;  // CommitConflict

  // The underlying cause: the shared source of DurabilityUncertain,
  // DurableButNotVisible, TimestampUnavailable and LowerLayer when present.
  // `source_as<E>()` and `find_source<E>()` (core::ErrorSourceLookup) look into it.
  const Source& source() const;

  std::string to_string() const;
  std::string debug_string() const;

  // Field-wise; sources compare by identity.
  bool operator==(const CommitRuntimeError& other) const;

 private:
  struct Payload;
  using Shared = core::SharedErrorPayload<Kind, Payload>;
  explicit CommitRuntimeError(Shared error) : error_(std::move(error)) {}
  const Payload& payload() const;

  Shared error_;
};

std::string_view name(CommitRuntimeError::Kind kind);
inline std::string to_string(const CommitRuntimeError& e) { return e.to_string(); }
inline std::string debug_string(const CommitRuntimeError& e) { return e.debug_string(); }

template <class T>
using CommitResult = Result<T, CommitRuntimeError>;

}  // namespace morvex::storage::commit
