// StorageOpenReport: the facts an open hands back beside the runtime (and the
// runtime keeps a copy of): where durable recovery ended, which memory budget
// is in force and where it came from, whether a database was already there,
// the recovery health and modes it opened with, and what recovery cut from
// the end of the log and kept aside (reported on every open while kept).
//
// A plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/version.h"
#include "storage/api/storage_lifecycle_plan.h"
#include "storage/api/storage_open_options.h"

namespace morvex::storage::api {

// The tail a durable open (this one or an earlier one) cut from the newest
// WAL segment (the commits in it are not in the database) and the object it
// keeps them in.
struct StorageWalSetAside {
  uint64_t segment_id = 0;
  uint64_t offset = 0;
  uint64_t bytes = 0;
  // Whole commits among the bytes.
  uint64_t commits = 0;
  // The object name, "meta/wal-tail/<segment>-<offset>".
  std::string kept_at;

  bool operator==(const StorageWalSetAside&) const = default;
};

// Where a lossy open stopped: it holds every commit up to `through` and none
// after it, so what it gives back is a prefix of the commit order even where
// a table, the checkpoint or the log still holds later commits.
struct StorageLossyPrefix {
  uint64_t through = 0;
  // The commits above `through` the sources held and the open set aside
  // (those whose rows are gone with the damage are not among them).
  uint64_t commits_dropped = 0;

  bool operator==(const StorageLossyPrefix&) const = default;
};

struct StorageOpenReport {
  // Absent for an in-memory runtime.
  std::optional<core::CommitVersion> recovered_visible_version;
  StorageBudgetSource budget_source = StorageBudgetSource::Default;
  uint64_t budget_total_bytes = 0;
  // Meaningful only for HostDerived.
  uint64_t usable_host_bytes = 0;
  // The durable open found a database in place; false means it was created.
  bool existing_database = false;
  bool has_durable_recovery_facts = false;
  // The state byte of the open outcome's recovery health, raised to
  // Degraded (1) while a WAL tail is set aside (`wal_set_aside`).
  uint8_t recovery_health_state = 0;
  StorageBackgroundMode background_mode = StorageBackgroundMode::Threaded;
  StorageOpenMode mode = StorageOpenMode::Cache;
  // Present when recovery cut a tail off the log, at this open or at an
  // earlier one whose cut bytes are still kept under meta/wal-tail/ (then the
  // one furthest along the log, its fields read from the kept object).
  std::optional<StorageWalSetAside> wal_set_aside;
  // Present when a lossy open lost data: where the prefix it vouches for
  // ends (the last commit it held, when it could vouch for them all).
  std::optional<StorageLossyPrefix> lossy_prefix;

  bool operator==(const StorageOpenReport&) const = default;
};

std::string debug_string(const StorageOpenReport& report);

}  // namespace morvex::storage::api
