// Shared pieces of the flush tests: branch states with frozen memtables of
// chosen rows, level-1 tables that claim a chosen byte size (so a test can
// place tens of MiB of level 1 between two memtable keys without writing
// them), and a table object service over a fault-injecting memory backend.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "fixtures/service_backends.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_table_descriptor.h"
#include "storage/service/table_object_service.h"
#include "storage/table/immutable_table_builder.h"
#include "storage/table/immutable_table_reader.h"
#include "storage/table/table_block_cache.h"

namespace morvex::test {

inline constexpr uint8_t kFlushBranch = 0x11;

// One row per user key, all at `version`.
inline std::vector<storage::StorageRow> rows_at(uint64_t version, const std::vector<std::string>& keys,
                                                std::string_view value = "v", uint8_t fill = kFlushBranch) {
  std::vector<storage::StorageRow> out;
  for (const auto& key : keys) out.push_back(row(pkey(key, "default", 0x20, fill), version, value, 1000 + version));
  return out;
}

inline std::vector<std::string> keys_from(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "k%03d", i);
    out.push_back(key);
  }
  return out;
}

inline storage::branch::BranchLocalState flush_state(uint8_t fill = kFlushBranch, uint64_t max_frozen = 8) {
  return storage::branch::BranchLocalState::create(branch(fill), branch_config(4, max_frozen)).value();
}

// Appends the rows as one commit, then seals the active memtable.
inline void freeze(storage::branch::BranchLocalState& state, const std::vector<storage::StorageRow>& rows) {
  auto appended = state.append_committed_rows_atomically(rows);
  ASSERT_TRUE(appended.has_value()) << appended.error().to_string();
  ASSERT_TRUE(state.rotate_active().is_rotated());
}

inline storage::table::TablePhysicalKeyBytes physical(std::string_view user_key, uint8_t fill = kFlushBranch) {
  return storage::table::TablePhysicalKeyBytes::from_physical_key(pkey(user_key, "default", 0x20, fill));
}

// A level-1 table over real rows whose facts claim `claimed_bytes`.
inline storage::branch::BranchOwnedTable claimed_level_one_table(const std::string& identity,
                                                                 std::vector<storage::StorageRow> rows,
                                                                 uint64_t claimed_bytes,
                                                                 uint8_t fill = kFlushBranch) {
  using namespace storage::table;
  storage::sort_rows_in_table_order(rows);
  const TableIdentity id = TableIdentity::create(identity).value();
  ImmutableTableBuilder builder;
  auto built = builder.build_from_storage_rows(id, rows).value();
  const TableRuntimeFacts& real = built.facts;
  auto facts = TableRuntimeFacts::create(id, real.row_count(), real.data_block_count(), real.key_range(),
                                         real.commit_min(), real.commit_max(), claimed_bytes)
                   .value();
  auto reader = ImmutableTableReader::from_validated_rows(facts, built.bytes, built.rows, true, false).value();
  auto descriptor = storage::branch::BranchTableDescriptor::create(identity, facts, 1).value();
  return storage::branch::BranchOwnedTable::new_with_materialization_layer(branch(fill), std::move(descriptor),
                                                                           std::move(reader), built.summary,
                                                                           std::nullopt)
      .value();
}

struct FlushServiceEnv {
  testing::ServiceBackend backend = testing::memory_service_backend();
  storage::service::TableObjectService service{
      backend.handle, storage::table::TableBlockCache::create(uint64_t{4} << 20).value()};
};

}  // namespace morvex::test
