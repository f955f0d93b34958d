// Helpers for tests that open durable directories by hand, phase by phase:
// an open plan for a durable mode, the assembly of a directory through a
// local backend, and the recovery outcome of a directory with nothing to
// recover.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/branch.h"
#include "storage/backend/backend_handle.h"
#include "storage/backend/local_fs_backend.h"
#include "storage/lifecycle/durable/open_request.h"
#include "storage/lifecycle/durable/runtime.h"
#include "storage/lifecycle/durable/shell.h"
#include "storage/lifecycle/recovery/recovery_outcome.h"

namespace morvex::test::durable_open {

using storage::lifecycle::LifecycleResult;
using storage::lifecycle::StorageMode;
using storage::lifecycle::StorageOpenPlan;
using storage::lifecycle::durable::LifecycleDurableLocalOpenRequest;
using storage::lifecycle::durable::LifecycleDurableLocalShell;

inline StorageOpenPlan durable_plan(StorageMode mode = StorageMode::DurableLocalStandard, bool lossy = false) {
  StorageOpenPlan plan;
  plan.storage_mode = mode;
  if (lossy) {
    plan.config.allow_lossy_recovery = true;
    plan.lossy_recovery_fallback = true;
  }
  return plan;
}

inline LifecycleDurableLocalOpenRequest durable_request(StorageMode mode = StorageMode::DurableLocalStandard,
                                                        bool lossy = false) {
  return LifecycleDurableLocalOpenRequest::for_plan(durable_plan(mode, lossy), 4096);
}

// A local backend over `path`, shared by the handle.
inline storage::backend::BackendHandle local_backend(const std::filesystem::path& path) {
  return storage::backend::BackendHandle::shared(std::make_shared<storage::backend::LocalFsBackend>(path.string()));
}

inline LifecycleResult<LifecycleDurableLocalShell> assemble_at(const std::filesystem::path& path,
                                                               LifecycleDurableLocalOpenRequest request =
                                                                   durable_request()) {
  return LifecycleDurableLocalShell::assemble(std::move(request), local_backend(path), 1);
}

// What recovery reports for a directory with nothing to recover.
inline storage::lifecycle::recovery::LifecycleRecoveryOutcome empty_recovery() { return {}; }

// Assembles the directory and completes its open with `recovered` (by
// default nothing, as for a new directory): a running durable runtime.
inline LifecycleResult<storage::lifecycle::durable::LifecycleDurableLocalRuntime> open_runtime_at(
    const std::filesystem::path& path, LifecycleDurableLocalOpenRequest request = durable_request(),
    const storage::lifecycle::recovery::LifecycleRecoveryOutcome& recovered = empty_recovery()) {
  auto shell = assemble_at(path, std::move(request));
  if (!shell) return std::unexpected(std::move(shell).error());
  return LifecycleDurableLocalShell::complete_recovery(std::move(shell).value(), recovered);
}

// A branch besides the seeded one, for tests that need two.
inline core::BranchId other_branch() {
  core::BranchId::Bytes bytes{};
  bytes.fill(0x22);
  return core::BranchId(bytes);
}

}  // namespace morvex::test::durable_open
