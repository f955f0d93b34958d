// The SHA-256 digest of a table-object sweep's inputs. Every field is fed in
// a fixed order with marker bytes between fields, so that two sweeps over the
// same facts give the same digest and any moved fact (an epoch, a flag, a
// byte count, a live reason) changes it. Later steps compare digests to tell
// whether a candidate was chosen under facts that are still current.
//
// Grammar (integers u64 big-endian):
//   text:          bytes, 0xFC                                   (hash_str)
//   fault:         kind code, 0xF9, text(reason),
//                  0x01 0xF8 branch(16) 0xFF | 0x00 0xF8          (hash_recovery_fault)
//   kind code:     the fault's stored kind byte 0..13 mapped, in order, to
//                  1 2 3 4 5 6 13 7 8 9 10 11 12 14             (recovery_fault_kind_code)
//
// One digest per thread: the feeder is a plain object, not shared.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/branch.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/recovery_health.h"

namespace morvex::storage::lifecycle {

using TableObjectSweepDigest = std::array<uint8_t, 32>;

class TableReachabilityDigest {
 public:
  TableReachabilityDigest();
  ~TableReachabilityDigest();
  TableReachabilityDigest(const TableReachabilityDigest&) = delete;
  TableReachabilityDigest& operator=(const TableReachabilityDigest&) = delete;

  void bytes(std::span<const uint8_t> data);
  void byte(uint8_t value);
  void u64_be(uint64_t value);
  void branch(const core::BranchId& branch);
  // The text's bytes, then 0xFC (no length).
  void hash_str(std::string_view text);
  void hash_recovery_fault(const RecoveryFault& fault);
  // Healthy 0x01 0xFB; Degraded 0x02 0xFB (level + 1) 0xFA faults count 0xFE;
  // a single fault 0x03 0xFB fault.
  void recovery_health(const RecoveryHealth& health);

  // The digest; a SHA-256 failure met while feeding or finishing is
  // LowerLayer {Core} (LifecycleError::digest_failed).
  LifecycleResult<TableObjectSweepDigest> finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The digest code of fault kind `kind` (0 to 13); kinds above 13 are a caller's bug.
uint8_t recovery_fault_kind_code(uint8_t kind);

}  // namespace morvex::storage::lifecycle
