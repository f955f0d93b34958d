// Storage-pressure admission of a mutating commit, shared by both runtimes:
// a branch at the blocking severity is refused until maintenance makes
// progress, and remembered in the runtime's admission marks until a later
// admission of that branch finds it below blocking again.
#pragma once

#include <set>
#include <string>

#include "core/branch.h"
#include "storage/lifecycle/budget/storage_pressure.h"
#include "storage/lifecycle/lifecycle_error.h"

namespace morvex::storage::lifecycle {

// The branches whose last admission was refused as blocking. Owned by one
// runtime and changed only under its runtime lock.
using AdmissionMarks = std::set<core::BranchId>;

// The decision of one storage-pressure admission that let the commit pass.
struct LifecycleWriteAdmission {
  // As measured at admission, before any inline maintenance ran.
  LifecycleStoragePressure pressure;
  bool urgent = false;
  // The branch was in the admission marks and this admission removed it.
  bool block_cleared = false;
  // This admission ran the pressure's task inline and the run succeeded.
  bool inline_maintenance_ran = false;

  bool operator==(const LifecycleWriteAdmission&) const = default;
};

std::string debug_string(const LifecycleWriteAdmission& admission);

// At BlockMutatingAdmission: marks the branch and refuses with
// StoragePressureRejected, retryable when maintenance can make progress (a
// task exists or the queue is the bottleneck). Below it: unmarks the branch
// and lets the commit pass. The pressure is taken by value so a caller done
// with its measurement hands it over instead of copying it into the decision.
LifecycleResult<LifecycleWriteAdmission> evaluate_mutating_write_admission(LifecycleStoragePressure pressure,
                                                                           AdmissionMarks& marks);

// The same rule over a measurement the caller keeps: the marks change as
// above, and a passing commit gets the two flags its admission record holds.
struct AdmissionVerdict {
  bool urgent = false;
  bool block_cleared = false;
};
LifecycleResult<AdmissionVerdict> admit_mutating_write(const LifecycleStoragePressure& pressure, AdmissionMarks& marks);

}  // namespace morvex::storage::lifecycle
