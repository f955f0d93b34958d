// The two records a StorageRuntime keeps beside its slot: the recovery
// diagnostics (filled at open from the lifecycle runtime's recovery health and
// again at close) and the facts of a successful close.
//
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/branch.h"
#include "core/duration.h"

namespace morvex::storage::api {

// One recovery fault as the API reports it.
struct DiagnosticsRecoveryFault {
  std::string reason;
  std::optional<core::BranchId> branch_id;
  // The API's fault kind, 0 to 12.
  uint8_t kind = 0;
  bool operator==(const DiagnosticsRecoveryFault&) const = default;
};

struct StorageRecoveryDiagnostics {
  static constexpr uint8_t kHealthyLevel = 255;

  std::vector<DiagnosticsRecoveryFault> faults;
  // 0 healthy, 1 degraded, 2 single fault.
  uint8_t state = 0;
  uint8_t level = kHealthyLevel;
  bool operator==(const StorageRecoveryDiagnostics&) const = default;
};

// The argument of a close: how long the background executor's shutdown may
// wait for its workers.
struct StorageCloseOptions {
  static constexpr core::Duration kDefaultShutdownTimeout = core::Duration::from_millis(250);
  core::Duration shutdown_timeout = kDefaultShutdownTimeout;
  bool operator==(const StorageCloseOptions&) const = default;
};

struct StorageCloseExecutorStats {
  uint64_t worker_threads = 0;
  uint64_t queued = 0;
  uint64_t running = 0;
  uint64_t completed = 0;
  bool operator==(const StorageCloseExecutorStats&) const = default;
};

struct StorageCloseReport {
  // All zero when the runtime had no background controller.
  StorageCloseExecutorStats executor_stats;
  // Bits 0..3: quiesce commits, stop maintenance, drain maintenance, sync durable state.
  uint8_t completed_phases = 0;
  // 1 normally, 2 when the lifecycle close reported a status of 2 or more.
  uint8_t close_status = 1;
  bool already_closed = false;
  // What a full disk kept the close from writing, every acknowledged commit
  // being in the synced log already (the bits of
  // lifecycle::LifecycleCloseOutcome::left_unwritten): 1 the tables of its
  // flushes and checkpoints, 2 the WAL watermark, 4 the database manifest.
  uint8_t left_unwritten = 0;
  bool operator==(const StorageCloseReport&) const = default;
};

}  // namespace morvex::storage::api
