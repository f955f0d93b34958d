// SHA-256 feeding for the table-object sweep digest.
#include "storage/lifecycle/reclaim/table_reachability_digest.h"

#include "core/result.h"
#include "core/sha256.h"

namespace morvex::storage::lifecycle {

// The hasher, or the first SHA-256 failure: feeding stops at a failure and
// finish() reports it, so the feeders themselves never fail.
struct TableReachabilityDigest::Context {
  // Holds either the live hasher or an error, starting with the result of create(), so a hasher
  // that could not be created shows up only in finish().
  Result<core::Sha256Hasher, core::Sha256Error> hasher;
};

TableReachabilityDigest::TableReachabilityDigest()
    : context_(std::make_unique<Context>(Context{core::Sha256Hasher::create()})) {}

TableReachabilityDigest::~TableReachabilityDigest() = default;

void TableReachabilityDigest::bytes(std::span<const uint8_t> data) {
  if (!context_->hasher) return;
  // Overwriting the hasher with the error makes each later call return at the test above, so the
  // first failure is the one kept.
  if (auto fed = context_->hasher->update(data); !fed) context_->hasher = std::unexpected(fed.error());
}

void TableReachabilityDigest::byte(uint8_t value) { bytes(std::span<const uint8_t>(&value, 1)); }

void TableReachabilityDigest::u64_be(uint64_t value) {
  std::array<uint8_t, 8> out{};
  // The highest byte goes first: i = 0 shifts by 56 and i = 7 by 0, so 0x0102 feeds six zero
  // bytes, then 01 02.
  for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (56 - 8 * i));
  bytes(out);
}

void TableReachabilityDigest::branch(const core::BranchId& branch) { bytes(branch.bytes()); }

void TableReachabilityDigest::hash_str(std::string_view text) {
  bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  // The end marker keeps neighbouring texts apart: "a", "bc" feeds 61 FC 62 63 FC, while "ab", "c"
  // feeds 61 62 FC 63 FC.
  byte(0xFC);
}

uint8_t recovery_fault_kind_code(uint8_t kind) {
  // Not the identity plus one: kind 5 gives 6, kind 6 gives 13, kind 7 gives 7 and kind 13 gives
  // 14. Changing an entry changes the digest of unchanged facts.
  static constexpr std::array<uint8_t, 14> kCodes = {1, 2, 3, 4, 5, 6, 13, 7, 8, 9, 10, 11, 12, 14};
  MORVEX_CHECK(kind < kCodes.size(), "recovery fault kind out of range");
  return kCodes[kind];
}

void TableReachabilityDigest::hash_recovery_fault(const RecoveryFault& fault) {
  byte(recovery_fault_kind_code(fault.kind));
  byte(0xF9);
  hash_str(fault.reason);
  if (fault.branch_id) {
    byte(0x01);
    byte(0xF8);
    branch(*fault.branch_id);
    byte(0xFF);
  } else {
    byte(0x00);
    byte(0xF8);
  }
}

void TableReachabilityDigest::recovery_health(const RecoveryHealth& health) {
  switch (health.tag()) {
    case RecoveryHealth::Tag::Healthy:
      byte(0x01);
      byte(0xFB);
      return;
    case RecoveryHealth::Tag::Degraded:
      byte(0x02);
      byte(0xFB);
      // Shifted by one, so level 0 feeds 0x01.
      byte(static_cast<uint8_t>(health.degradation_level() + 1));
      byte(0xFA);
      // Faults are fed in stored order, so reordering them changes the digest.
      for (const RecoveryFault& fault : health.faults()) hash_recovery_fault(fault);
      u64_be(health.fault_count());
      byte(0xFE);
      return;
    case RecoveryHealth::Tag::SingleFault:
      byte(0x03);
      byte(0xFB);
      hash_recovery_fault(health.faults()[0]);
      return;
  }
}

LifecycleResult<TableObjectSweepDigest> TableReachabilityDigest::finish() {
  if (!context_->hasher) return std::unexpected(LifecycleError::digest_failed(context_->hasher.error()));
  auto digest = context_->hasher->finish();
  if (!digest) return std::unexpected(LifecycleError::digest_failed(digest.error()));
  return *digest;
}

}  // namespace morvex::storage::lifecycle
