// A branch state whose own levels are filled table by table, and compaction
// requests over it, for the compaction planning, build and install tests.
// Tables are real encoded tables opened eagerly.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "storage/branch/branch_compaction_plan.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_placements.h"

namespace morvex::test {

inline std::string key_name(int i) {
  char key[16];
  std::snprintf(key, sizeof key, "k%03d", i);
  return key;
}

class CompactionFixture {
 public:
  static constexpr uint8_t kFill = 0x11;

  explicit CompactionFixture(uint64_t levels = 4)
      : id_(branch(kFill)), state_(storage::branch::BranchLocalState::create(id_, branch_config(levels)).value()) {
    state_.mark_complete_from_birth();
  }

  const core::BranchId& id() const { return id_; }
  storage::branch::BranchLocalState& state() { return state_; }

  // A table over keys k<from>..k<to> at one version; level 0 tables go to the
  // front (newest), deeper ones to the end (the caller adds them in key order).
  const storage::branch::BranchOwnedTable& add(uint8_t level, int from, int to, uint64_t version = 1,
                                               std::string value = "v") {
    std::vector<storage::StorageRow> rows;
    for (int i = from; i <= to; ++i) rows.push_back(row(pkey(key_name(i), "default", 0x20, kFill), version, value));
    return add_rows(level, std::move(rows));
  }

  const storage::branch::BranchOwnedTable& add_rows(uint8_t level, std::vector<storage::StorageRow> rows) {
    auto table = owned_table(id_, "t" + std::to_string(next_++), std::move(rows), level);
    if (level == 0) {
      storage::branch::BranchPlacements(state_).insert_own_table(0, 0, std::move(table));
    } else {
      storage::branch::BranchPlacements(state_).append_own_table(level, std::move(table));
    }
    storage::branch::BranchPlacements(state_).refresh_observed_row_facts();
    const auto& tables = state_.levels()[level];
    return level == 0 ? tables.front() : tables.back();
  }

  storage::branch::BranchCompactionRequest request(storage::branch::BranchCompactionTarget target) const {
    storage::branch::BranchCompactionRequest r;
    r.branch_id = id_;
    r.target = target;
    r.target_output_bytes = 1 << 20;
    r.max_output_tables = 64;
    r.target_data_block_size = 4096;
    r.rows_per_block = 16;
    r.filter_bits_per_key = 10;
    r.output_identity_prefix = "out";
    return r;
  }

  uint64_t bytes_of(uint8_t level, size_t index) const {
    return state_.levels()[level][index].facts().byte_count();
  }

 private:
  core::BranchId id_;
  storage::branch::BranchLocalState state_;
  int next_ = 1;
};

}  // namespace morvex::test
