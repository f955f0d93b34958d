// The commit layer's batch: the mutations (with absolute expiries), read and
// compare-and-set facts, timestamp policy and durability of one commit on one
// branch; its validation into a ValidatedCommitBatch; the admission-pressure
// facts; and stamping, which turns a validated batch plus its allocated
// version and timestamp into the rows the commit writes.
//
// The storage API validates its own request type and maps it into this batch;
// everything here speaks of this batch only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/branch.h"
#include "core/time.h"
#include "storage/commit/commit_config.h"
#include "storage/commit/commit_durability.h"
#include "storage/commit/commit_error.h"
#include "storage/commit/commit_facts.h"
#include "storage/commit/conflict_record.h"
#include "storage/row.h"

namespace morvex::storage::commit {

// Largest encoded internal key and encoded stored row a mutation may produce.
inline constexpr uint64_t kMaxMutationKeyLen = 65536;
inline constexpr uint64_t kMaxMutationRowLen = 16777216;

class CommitTimestampPolicy {
 public:
  enum class Kind : uint8_t { Next, AtLeast, Explicit };

  static constexpr CommitTimestampPolicy next() { return CommitTimestampPolicy(Kind::Next, core::Timestamp()); }
  static constexpr CommitTimestampPolicy at_least(core::Timestamp t) { return CommitTimestampPolicy(Kind::AtLeast, t); }
  static constexpr CommitTimestampPolicy explicit_at(core::Timestamp t) {
    return CommitTimestampPolicy(Kind::Explicit, t);
  }

  constexpr Kind kind() const { return kind_; }
  // The requested timestamp of AtLeast and Explicit; 0 for Next.
  constexpr core::Timestamp timestamp() const { return timestamp_; }
  constexpr bool operator==(const CommitTimestampPolicy&) const = default;

 private:
  constexpr CommitTimestampPolicy(Kind kind, core::Timestamp t) : kind_(kind), timestamp_(t) {}
  Kind kind_;
  core::Timestamp timestamp_;
};

// A key the caller read and the version it saw.
struct CommitReadFact {
  CommitObservedVersion observed;
  PhysicalKey key;
  bool operator==(const CommitReadFact&) const = default;
};

// A key whose current version the caller expects.
struct CommitCasFact {
  CommitObservedVersion expected;
  PhysicalKey key;
  bool operator==(const CommitCasFact&) const = default;
};

struct CommitValidationFacts {
  std::vector<CommitReadFact> read_facts;
  std::vector<CommitCasFact> cas_facts;
  bool operator==(const CommitValidationFacts&) const = default;
};

struct CommitPut {
  std::optional<core::Timestamp> expiry;  // absolute; none: never expires
  PhysicalKey key;
  std::vector<uint8_t> value;
  bool operator==(const CommitPut&) const = default;
};

struct CommitDelete {
  PhysicalKey key;
  bool operator==(const CommitDelete&) const = default;
};

using CommitMutation = std::variant<CommitPut, CommitDelete>;

const PhysicalKey& mutation_key(const CommitMutation& mutation);

class ValidatedCommitBatch;

// Owned by the executor that validates it; a plain value until validated.
struct CommitBatch {
  std::optional<core::Timestamp> commit_instant;
  CommitTimestampPolicy timestamp_policy = CommitTimestampPolicy::next();
  bool unconditional = false;
  CommitDurability durability = CommitDurability::NotDurable;  // NotDurable: a cache commit, no log
  std::vector<CommitMutation> mutations;
  CommitValidationFacts validation_facts;
  core::BranchId branch_id;
  bool read_only_diagnostic = false;
  // Set by a caller that has refused repeated mutation keys already (the
  // storage API's batch, whose keys map one to one onto these): validation
  // then does not search for a repeat that cannot be there. Unset, it does.
  bool keys_distinct = false;

  // Checks the batch against `config` in a fixed order; the first failure
  // wins and the batch is dropped.
  CommitResult<ValidatedCommitBatch> validate(const CommitRuntimeConfig& config) &&;

  bool operator==(const CommitBatch&) const = default;
};

// A batch that passed validation: the only form allocation, conflict checks
// and stamping accept. Read access to the fields; stamping consumes it.
class ValidatedCommitBatch {
 public:
  const CommitBatch& batch() const { return batch_; }
  const core::BranchId& branch_id() const { return batch_.branch_id; }
  bool read_only_diagnostic() const { return batch_.read_only_diagnostic; }
  bool unconditional() const { return batch_.unconditional; }
  const std::vector<CommitMutation>& mutations() const { return batch_.mutations; }
  const CommitValidationFacts& validation_facts() const { return batch_.validation_facts; }

  // One row per mutation, in mutation order, keys and values moved out;
  // written into `room`'s storage (whatever it held is dropped), so that a
  // caller that keeps a list from one commit to the next allocates none.
  CommitResult<std::vector<StorageRow>> into_stamped_user_rows(const CommitFacts& facts,
                                                               std::vector<StorageRow> room = {}) &&;

 private:
  friend struct CommitBatch;
  explicit ValidatedCommitBatch(CommitBatch&& batch) : batch_(std::move(batch)) {}
  CommitBatch batch_;
};

// The checks `CommitBatch::validate` runs, in its order; exposed for tests.
CommitResult<void> validate_duplicate_mutations(std::span<const CommitMutation> mutations);
CommitResult<void> validate_duplicate_read_facts(std::span<const CommitReadFact> facts);
CommitResult<void> validate_duplicate_cas_facts(std::span<const CommitCasFact> facts);
CommitResult<void> validate_observed_versions(const CommitValidationFacts& facts);
CommitResult<void> validate_mutation_encodable_size(std::span<const CommitMutation> mutations);

// Encoded internal-key length of a key (saturating): the physical key
// encoding plus the 8-byte version suffix.
uint64_t encoded_internal_key_len(const PhysicalKey& key);

struct CommitAdmissionPressureFacts {
  uint64_t mutation_count = 0;
  uint64_t put_count = 0;
  uint64_t delete_count = 0;
  uint64_t estimated_bytes = 0;
  bool under_pressure = false;
  bool maintenance_due = false;

  static CommitResult<CommitAdmissionPressureFacts> create(uint64_t mutation_count, uint64_t put_count,
                                                           uint64_t delete_count, uint64_t estimated_bytes,
                                                           const CommitRuntimeConfig& config);

  bool operator==(const CommitAdmissionPressureFacts&) const = default;
};

}  // namespace morvex::storage::commit
