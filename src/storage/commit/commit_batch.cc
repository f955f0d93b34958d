#include "storage/commit/commit_batch.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "core/saturating.h"
#include "storage/format/key_codec.h"

namespace morvex::storage::commit {

namespace {

using E = CommitRuntimeError;

// The borrowed identity of a physical key: two keys are the same key when
// branch, space name, storage space and user key are all equal.
struct PhysicalKeyIdentity {
  const core::BranchId* branch_id;
  std::string_view space;
  uint8_t storage_space;
  std::string_view user_key;

  explicit PhysicalKeyIdentity(const PhysicalKey& key)
      : branch_id(&key.branch_id()), space(key.space()), storage_space(key.storage_space().get()),
        user_key(reinterpret_cast<const char*>(key.user_key().data()), key.user_key().size()) {}

  // The cheap fields that tell most distinct keys apart come first: a
  // batch's keys nearly always share branch and space.
  bool operator==(const PhysicalKeyIdentity& o) const {
    return storage_space == o.storage_space && user_key.size() == o.user_key.size() &&
           space.size() == o.space.size() && *branch_id == *o.branch_id && user_key == o.user_key &&
           space == o.space;
  }
};

struct PhysicalKeyIdentityHash {
  size_t operator()(const PhysicalKeyIdentity& id) const noexcept {
    size_t h = std::hash<core::BranchId>()(*id.branch_id);
    const auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string_view>()(id.space));
    mix(id.storage_space);
    mix(std::hash<std::string_view>()(id.user_key));
    return h;
  }
};

// Keys of mutations, then read facts, then CAS facts, in batch order.
template <class Visit>
const PhysicalKey* first_key_where(const CommitBatch& batch, Visit bad) {
  for (const auto& m : batch.mutations)
    if (bad(mutation_key(m))) return &mutation_key(m);
  for (const auto& f : batch.validation_facts.read_facts)
    if (bad(f.key)) return &f.key;
  for (const auto& f : batch.validation_facts.cas_facts)
    if (bad(f.key)) return &f.key;
  return nullptr;
}

template <class Fact>
bool has_pairwise_duplicate(std::span<const Fact> facts) {
  for (size_t i = 1; i < facts.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (facts[i].key == facts[j].key) return true;
  return false;
}

constexpr std::string_view kEpochExpiry = "expiry at epoch is reserved as no expiry";

}  // namespace

// Asked several times for every mutation of every commit: two alternatives
// are told apart by one test, where a visit dispatches through a table.
const PhysicalKey& mutation_key(const CommitMutation& mutation) {
  if (const auto* put = std::get_if<CommitPut>(&mutation)) return put->key;
  return std::get<CommitDelete>(mutation).key;
}

uint64_t encoded_internal_key_len(const PhysicalKey& key) {
  const auto& user = key.user_key();
  // Admission and validation ask this several times per mutation; the key
  // has counted its zeros once.
  const uint64_t zeros = key.user_key_zero_bytes();
  uint64_t len = 16;
  len = core::saturating_add(len, key.space().size());
  len = core::saturating_add(len, 1 + 1);
  len = core::saturating_add(len, user.size());
  len = core::saturating_add(len, zeros);
  len = core::saturating_add(len, 2 + 8);
  return len;
}

namespace {

// Up to this many mutations a repeat is searched pair by pair.
constexpr size_t kPairwiseDuplicateLimit = 16;

// The three-way order of two texts. Most neighbours in a batch share their
// space name, often the same interned or static text: that case answers
// without a comparison call.
int text_order(std::string_view a, std::string_view b) {
  if (a.size() == b.size() && (a.data() == b.data() || a.empty())) return 0;
  return a.compare(b);
}

// A strict order over the identity's fields (branch, space, storage space,
// user key): keys strictly ascending in it cannot repeat. Every sorted batch
// runs this for each neighbouring pair, and neighbours nearly always share
// branch, space and storage space, so those are told equal first and only
// the user keys are ordered.
bool identity_before(const PhysicalKey& before, const PhysicalKey& after) {
  if (before.branch_id() != after.branch_id()) return before.branch_id() < after.branch_id();
  if (const int space = text_order(before.space(), after.space()); space != 0) return space < 0;
  if (before.storage_space() != after.storage_space())
    return before.storage_space().get() < after.storage_space().get();
  const std::vector<uint8_t>& a = before.user_key();
  const std::vector<uint8_t>& b = after.user_key();
  const size_t shared = std::min(a.size(), b.size());
  const int order = shared == 0 ? 0 : std::memcmp(a.data(), b.data(), shared);
  return order != 0 ? order < 0 : a.size() < b.size();
}

bool strictly_ascending(std::span<const CommitMutation> mutations) {
  for (size_t i = 1; i < mutations.size(); ++i) {
    if (!identity_before(mutation_key(mutations[i - 1]), mutation_key(mutations[i]))) return false;
  }
  return true;
}

}  // namespace

CommitResult<void> validate_duplicate_mutations(std::span<const CommitMutation> mutations) {
  if (mutations.size() < 2) return {};
  // A sorted batch, the usual one, needs no set; any other is checked key by
  // key in order, which names the first repeat.
  if (strictly_ascending(mutations)) return {};
  // A few rows (an event append, a document and its index rows) compare
  // pairwise for less than hashing every key into a set; either way the
  // first mutation that repeats an earlier key is the one named.
  if (mutations.size() <= kPairwiseDuplicateLimit) {
    for (size_t i = 1; i < mutations.size(); ++i) {
      const PhysicalKeyIdentity key(mutation_key(mutations[i]));
      for (size_t j = 0; j < i; ++j) {
        if (key == PhysicalKeyIdentity(mutation_key(mutations[j])))
          return std::unexpected(E::duplicate_mutation_key(key.storage_space));
      }
    }
    return {};
  }
  std::unordered_set<PhysicalKeyIdentity, PhysicalKeyIdentityHash> seen;
  seen.reserve(mutations.size());
  for (const auto& m : mutations) {
    const PhysicalKey& key = mutation_key(m);
    if (!seen.emplace(key).second) return std::unexpected(E::duplicate_mutation_key(key.storage_space().get()));
  }
  return {};
}

CommitResult<void> validate_duplicate_read_facts(std::span<const CommitReadFact> facts) {
  if (has_pairwise_duplicate(facts)) return std::unexpected(E::invalid_validation_facts("duplicate read fact"));
  return {};
}

CommitResult<void> validate_duplicate_cas_facts(std::span<const CommitCasFact> facts) {
  if (has_pairwise_duplicate(facts)) return std::unexpected(E::invalid_validation_facts("duplicate cas fact"));
  return {};
}

CommitResult<void> validate_observed_versions(const CommitValidationFacts& facts) {
  const auto bad = [](const CommitObservedVersion& v) { return v.is_present() && v.version().get() == 0; };
  const bool any = std::ranges::any_of(facts.read_facts, [&](const auto& f) { return bad(f.observed); }) ||
                   std::ranges::any_of(facts.cas_facts, [&](const auto& f) { return bad(f.expected); });
  if (any) return std::unexpected(E::invalid_validation_facts("missing observed version must use Missing"));
  return {};
}

CommitResult<void> validate_mutation_encodable_size(std::span<const CommitMutation> mutations) {
  for (const auto& m : mutations) {
    const PhysicalKey& key = mutation_key(m);
    const uint64_t key_len = encoded_internal_key_len(key);
    if (key_len > kMaxMutationKeyLen) return std::unexpected(E::mutation_key_too_large(key_len, kMaxMutationKeyLen));
    const uint64_t value_len = std::holds_alternative<CommitPut>(m) ? std::get<CommitPut>(m).value.size() : 0;
    // The physical key is the internal key less its version suffix.
    const uint64_t row_len = core::saturating_add(core::saturating_add(key_len - 8, value_len), 38);
    if (row_len > kMaxMutationRowLen) return std::unexpected(E::mutation_too_large(row_len, kMaxMutationRowLen));
  }
  return {};
}

CommitResult<ValidatedCommitBatch> CommitBatch::validate(const CommitRuntimeConfig& config) && {
  MORVEX_TRY(config.validate());

  const uint64_t n = mutations.size();
  if (read_only_diagnostic && n > 0)
    return std::unexpected(E::invalid_batch("read-only diagnostic batch must not contain mutations"));
  if (!read_only_diagnostic && n == 0)
    return std::unexpected(E::invalid_batch("mutating batch must contain at least one mutation"));
  if (!read_only_diagnostic && n > config.max_mutations_per_batch)
    return std::unexpected(E::invalid_batch("mutation count exceeds configured limit"));

  uint64_t fact_count;
  if (__builtin_add_overflow(uint64_t{validation_facts.read_facts.size()},
                             uint64_t{validation_facts.cas_facts.size()}, &fact_count))
    return std::unexpected(E::invalid_validation_facts("validation fact count overflow"));
  if (fact_count > config.max_validation_facts_per_batch)
    return std::unexpected(E::invalid_validation_facts("validation fact count exceeds configured limit"));

  // Each mutation stamps exactly one row.
  if (n > config.max_commit_rows_per_batch)
    return std::unexpected(E::invalid_batch("stamped row count exceeds configured limit"));

  // One walk over the keys: a foreign branch anywhere outranks the first
  // engine-owned space.
  const PhysicalKey* owned_space = nullptr;
  if (const PhysicalKey* k = first_key_where(*this, [&](const PhysicalKey& key) {
        if (!owned_space && key.storage_space().get() < StorageSpaceId::kFirstEngine) owned_space = &key;
        return key.branch_id() != branch_id;
      }))
    return std::unexpected(E::branch_mismatch(branch_id, k->branch_id()));
  if (owned_space) return std::unexpected(E::storage_owned_mutation_space(owned_space->storage_space().get()));

  if (!keys_distinct) MORVEX_TRY(validate_duplicate_mutations(mutations));
  // Most commits carry no facts, and then none of the fact checks can refuse.
  if (!validation_facts.read_facts.empty() || !validation_facts.cas_facts.empty()) {
    MORVEX_TRY(validate_duplicate_read_facts(validation_facts.read_facts));
    MORVEX_TRY(validate_duplicate_cas_facts(validation_facts.cas_facts));
    MORVEX_TRY(validate_observed_versions(validation_facts));
  }

  for (const auto& m : mutations) {
    const auto* put = std::get_if<CommitPut>(&m);
    if (put && put->expiry && put->expiry->get() == 0) return std::unexpected(E::invalid_mutation(kEpochExpiry));
  }

  MORVEX_TRY(validate_mutation_encodable_size(mutations));
  return ValidatedCommitBatch(std::move(*this));
}

CommitResult<std::vector<StorageRow>> ValidatedCommitBatch::into_stamped_user_rows(const CommitFacts& facts,
                                                                                   std::vector<StorageRow> room) && {
  if (batch_.read_only_diagnostic)
    return std::unexpected(E::invalid_batch("read-only diagnostic batch cannot stamp rows"));
  if (facts.branch_id != batch_.branch_id) return std::unexpected(E::branch_mismatch(batch_.branch_id, facts.branch_id));

  std::vector<StorageRow> rows = std::move(room);
  rows.clear();
  rows.reserve(batch_.mutations.size());
  for (auto& m : batch_.mutations) {
    if (auto* put = std::get_if<CommitPut>(&m)) {
      if (put->expiry && put->expiry->get() == 0) return std::unexpected(E::invalid_mutation(kEpochExpiry));
      // Made in place: a row is large enough that a temporary's move shows on every commit.
      rows.emplace_back(std::move(put->key), std::move(put->value), facts.commit_version, facts.timestamp,
                        put->expiry.value_or(core::Timestamp(0)), false);
    } else {
      auto& del = std::get<CommitDelete>(m);
      rows.emplace_back(std::move(del.key), std::vector<uint8_t>{}, facts.commit_version, facts.timestamp,
                        core::Timestamp(0), true);
    }
  }
  return rows;
}

CommitResult<CommitAdmissionPressureFacts> CommitAdmissionPressureFacts::create(uint64_t mutation_count,
                                                                                uint64_t put_count,
                                                                                uint64_t delete_count,
                                                                                uint64_t estimated_bytes,
                                                                                const CommitRuntimeConfig& config) {
  uint64_t sum;
  if (__builtin_add_overflow(put_count, delete_count, &sum))
    return std::unexpected(E::invalid_commit_state("commit admission mutation count overflow"));
  if (sum != mutation_count)
    return std::unexpected(E::invalid_commit_state("commit admission mutation counts do not add up"));
  const auto at_or_above = [](const std::optional<uint64_t>& threshold, uint64_t value) {
    return threshold.has_value() && value >= *threshold;
  };
  CommitAdmissionPressureFacts facts;
  facts.mutation_count = mutation_count;
  facts.put_count = put_count;
  facts.delete_count = delete_count;
  facts.estimated_bytes = estimated_bytes;
  facts.under_pressure = at_or_above(config.under_pressure_mutations, mutation_count) ||
                         at_or_above(config.under_pressure_bytes, estimated_bytes);
  facts.maintenance_due = at_or_above(config.maintenance_mutations, mutation_count) ||
                          at_or_above(config.maintenance_bytes, estimated_bytes);
  return facts;
}

}  // namespace morvex::storage::commit
