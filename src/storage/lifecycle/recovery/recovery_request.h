// LifecycleRecoveryRequest: the settings one crash recovery of a durable
// directory runs with, taken from the open plan: the table identity under
// which checkpoint rows become tables, how many faults a lossy recovery may
// tolerate, how many snapshot sections it decodes at most, and whether it
// may be lossy at all.
//
// Plain value built and used on the opening thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/storage_open_plan.h"
#include "storage/object.h"
#include "storage/table/table_facts.h"

namespace morvex::storage::lifecycle::recovery {

inline constexpr uint64_t kDefaultMaxSnapshotSections = 4096;

struct LifecycleRecoveryRequest {
  std::string checkpoint_table_identity;
  uint64_t max_faults = 64;
  uint64_t max_snapshot_sections = kDefaultMaxSnapshotSections;
  // Table objects the caller wants recovered outside any table manifest;
  // recovery accepts none.
  std::vector<ObjectName> table_object_refs;
  bool lossy = false;

  // The request an open plan calls for, validated.
  static LifecycleResult<LifecycleRecoveryRequest> from_open_plan(const StorageOpenPlan& plan);

  // In order: the table identity (LowerLayer TableRuntime "invalid recovery
  // table identity" over the table error), a zero `max_faults` or
  // `max_snapshot_sections` (InvalidConfig "must be nonzero"), table-object
  // references (RecoveryFailed), a lossy request under a strict plan
  // (InvalidOpenPlan).
  LifecycleResult<void> validate(const StorageOpenPlan& plan) const;

  // The identity as a table identity; valid once `validate` passed.
  LifecycleResult<table::TableIdentity> table_identity() const;

  bool operator==(const LifecycleRecoveryRequest&) const = default;
};

std::string debug_string(const LifecycleRecoveryRequest& request);

}  // namespace morvex::storage::lifecycle::recovery
