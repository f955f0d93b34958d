// LifecycleCloseOutcome: what the close of a lifecycle runtime (in-memory or
// durable) reports. The first successful close stores it in the runtime; a
// repeated close hands the stored record back, marked as repeated, without
// touching anything else. The storage API reads `completed_phases` (its low
// four bits, one per close phase from QuiesceCommits to SyncDurableState) and
// `status`.
//
// A plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "storage/lifecycle/lifecycle_state.h"

namespace morvex::storage::lifecycle {

struct LifecycleCloseOutcome {
  // Bit 4 of `completed_phases`: this outcome answers a repeated close.
  static constexpr uint8_t kRepeatedCloseBit = 0x10;
  // The phases an in-memory close completes: bits 0, 1 and 3.
  static constexpr uint8_t kCachePhases = 0x0B;
  // `status`: closed by this call, or already closed before.
  static constexpr uint8_t kClosedNow = 0;
  static constexpr uint8_t kAlreadyClosed = 1;
  // Bits of `left_unwritten`: what a durable close had no room on the disk
  // for, with every acknowledged commit already in the synced log: the
  // tables its queued flushes and checkpoints would have written (the next
  // open replays their rows from the log), the WAL watermark (the next open
  // checks the log against the older one), the database manifest of a
  // changed health (the next open finds the health again).
  static constexpr uint8_t kUnwrittenTables = 0x01;
  static constexpr uint8_t kUnwrittenWalWatermark = 0x02;
  static constexpr uint8_t kUnwrittenManifest = 0x04;

  // Runtimes this close ended (1).
  uint64_t closed_runtimes = 1;
  // Tables written by the close itself (an in-memory close writes none).
  uint64_t flushed_tables = 0;
  // Tasks the close drains finished plus queued tasks it dropped (saturating).
  uint64_t drained_tasks = 0;
  // Durable objects synced by the close (none in memory).
  uint64_t synced_objects = 0;
  // Guards the close released (the commit quiesce).
  uint64_t released_guards = 1;
  // One bit per completed close phase, in ClosePhase order; bit 4 marks a repeated close.
  uint8_t completed_phases = 0;
  LifecycleState final_state = LifecycleState::Closed;
  CloseProgress close_progress = CloseProgress::Finished;
  uint8_t status = kClosedNow;
  uint8_t left_unwritten = 0;

  bool operator==(const LifecycleCloseOutcome&) const = default;
};

// The outcome of a close the in-memory runtime performed: {1, 0, drained, 0,
// 1; 0x0B, Closed, Finished, 0}.
LifecycleCloseOutcome cache_close_outcome(uint64_t drained_tasks);

// The answer to a close of an already closed runtime: the stored record's
// words (or the first close's defaults when none was stored), its phases with
// the repeated bit added (0x1B without a stored record), Closed, Repeated,
// status 1.
LifecycleCloseOutcome repeated_close_outcome(const std::optional<LifecycleCloseOutcome>& stored);

std::string debug_string(const LifecycleCloseOutcome& outcome);

}  // namespace morvex::storage::lifecycle
