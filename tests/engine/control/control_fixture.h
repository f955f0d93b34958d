// Persistence bridges over memory or a directory for control-plane tests, and
// small readers of the control rows they hold.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/branch/branch_identity.h"
#include "engine/control/control_bootstrap.h"
#include "engine/persistence/row_key.h"
#include "engine/persistence/storage_persistence.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::control::testing {

using persistence::PersistenceTarget;
using persistence::RowAddress;
using persistence::RowClass;
using persistence::StoragePersistence;

// Every caller gets the same budget, 64 shifted left by 20, which is 67,108,864 bytes. A failed
// open is recorded with `EXPECT_TRUE`, since the `ASSERT` macros cannot be used in a function that
// returns a value, and the caller then receives a null pointer.
inline std::unique_ptr<StoragePersistence> open_store(const PersistenceTarget& target) {
  persistence::PersistenceOpenSettings settings;
  settings.memory_budget_bytes = uint64_t{64} << 20;
  auto opened = StoragePersistence::open_with_budget(target, settings);
  EXPECT_TRUE(opened.has_value()) << opened.error().debug_string();
  return opened.has_value() ? std::move(opened).value() : nullptr;
}

// Unwraps without a check, so `text` must be a name that `BranchName::create` accepts. Tests of
// refused names need to call `create` themselves.
inline branch::BranchName branch_name(std::string text) { return branch::BranchName::create(std::move(text)).value(); }

// Addresses only the control storage branch. Space rows live on the storage branch they describe,
// so tests build those addresses with their own helper.
inline RowAddress control_row(RowClass row_class, std::vector<uint8_t> key) {
  return RowAddress{std::move(key), branch::control_storage_branch_id(), row_class};
}

// Every live row of one row class of one storage branch, key to value.
inline std::map<std::vector<uint8_t>, std::vector<uint8_t>> rows_of(StoragePersistence& store,
                                                                    const core::BranchId& branch,
                                                                    RowClass row_class) {
  std::map<std::vector<uint8_t>, std::vector<uint8_t>> rows;
  auto scanned = store.scan_range(branch, row_class, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_TRUE(scanned.has_value()) << scanned.error().debug_string();
  // A failed scan also yields an empty map, so emptiness proves there are no rows only if the
  // expectation above held.
  if (!scanned) return rows;
  for (auto& row : *scanned) {
    // A live row without a value becomes an empty vector, while a tombstone is left out
    // altogether.
    if (!row.tombstone) rows.emplace(row.key, row.value.value_or(std::vector<uint8_t>{}));
  }
  return rows;
}

// Commits one put with no catalog check, which lets tests plant rows that contradict each other. A
// failed `ASSERT_TRUE` leaves only this helper, and the calling test carries on.
inline void put_row(StoragePersistence& store, const RowAddress& address, std::vector<uint8_t> value) {
  auto committed = store.commit(persistence::CommitPlan{std::nullopt, {persistence::RowPut{address, std::move(value)}},
                                                        address.branch});
  ASSERT_TRUE(committed.has_value()) << committed.error().debug_string();
}

inline void delete_row(StoragePersistence& store, const RowAddress& address) {
  auto committed = store.commit(persistence::CommitPlan{std::nullopt, {persistence::RowDelete{address}}, address.branch});
  ASSERT_TRUE(committed.has_value()) << committed.error().debug_string();
}

// An absent row and a row with an empty value both come back as an empty vector. Only a failed
// read is recorded as a test failure.
inline std::vector<uint8_t> read_value(StoragePersistence& store, const RowAddress& address) {
  auto value = store.read(address, std::nullopt);
  EXPECT_TRUE(value.has_value());
  return value.has_value() && value->has_value() ? **value : std::vector<uint8_t>{};
}

}  // namespace morvex::engine::control::testing
