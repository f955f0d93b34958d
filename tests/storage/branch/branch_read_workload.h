// A seeded workload for read-path tests: a child branch with its own rows
// spread over the active memtable, frozen memtables and levels, and up to two
// inherited layers (a parent and a grandparent forked at random versions),
// filled with values, tombstones, expiries and the odd version held twice.
// Two placements: by age (newer rows in upper sources, as an LSM keeps them,
// so the read can stop early) or at random (every source may hold anything).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "branch_read_model.h"

namespace morvex::test {

struct WorkloadShape {
  uint32_t frozen_count = 0;
  std::vector<uint32_t> own_tables_per_level;  // [level] -> table count (levels >= 1 filled after chunking)
  std::vector<std::vector<uint32_t>> layer_tables_per_level;
};

struct ReadWorkload {
  BranchReadModel model;
  WorkloadShape shape;
  uint64_t max_version = 0;
  std::vector<std::vector<uint8_t>> user_keys;  // the key universe (some never written)
};

inline constexpr std::string_view kWorkloadSpace = "api";
inline constexpr uint8_t kWorkloadStorageSpace = 0x20;

class ReadWorkloadGenerator {
 public:
  explicit ReadWorkloadGenerator(uint32_t seed) : rng_(seed) {}

  uint64_t pick(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }
  bool chance(uint32_t percent) { return pick(100) < percent; }

  ReadWorkload generate(bool by_age, uint32_t layer_count) {
    ReadWorkload w;
    w.model.branch = branch(0x11);
    for (int i = 0; i < 14; ++i) {
      std::vector<uint8_t> k(pick(4));
      for (auto& b : k) {
        static constexpr uint8_t kBytes[] = {0x00, 0x01, 'a', 'b', 0xFF};
        b = kBytes[pick(5)];
      }
      w.user_keys.push_back(std::move(k));
    }
    std::sort(w.user_keys.begin(), w.user_keys.end());
    w.user_keys.erase(std::unique(w.user_keys.begin(), w.user_keys.end()), w.user_keys.end());

    // Commits in version order, each to one of the branches.
    const core::BranchId branches[] = {branch(0x11), branch(0x22), branch(0x33)};
    std::map<uint8_t, std::vector<storage::StorageRow>> by_branch;
    const uint64_t commits = 25 + pick(30);
    for (uint64_t v = 1; v <= commits; ++v) {
      const core::BranchId& b = branches[pick(1 + layer_count)];
      const uint64_t ts = 1000 + 10 * v + pick(31) - 15;  // occasionally out of version order
      std::set<std::vector<uint8_t>> written;
      for (uint64_t n = 1 + pick(3); n > 0; --n) {
        const auto& uk = w.user_keys[pick(w.user_keys.size() - 2)];  // the last two keys stay unwritten
        if (!written.insert(uk).second) continue;
        uint8_t storage_space = chance(10) ? kWorkloadStorageSpace + 1 : kWorkloadStorageSpace;
        auto key = pkey(uk, kWorkloadSpace, storage_space, b.bytes()[0]);
        if (chance(20)) {
          by_branch[b.bytes()[0]].push_back(tombstone(key, v, ts));
        } else {
          by_branch[b.bytes()[0]].push_back(
              row(key, v, "v" + std::to_string(v) + "-" + std::to_string(pick(1000)), ts, chance(20) ? ts + pick(60) : 0));
        }
      }
    }
    w.max_version = commits;

    // Own rows of the child.
    place_own(w, by_branch[0x11], by_age);
    // Inherited layers: nearest (the parent) first.
    for (uint32_t layer = 0; layer < layer_count; ++layer) {
      const core::BranchId source = branches[layer + 1];
      ModelLayer l{source, 1 + pick(commits), static_cast<uint8_t>(chance(15) ? 1 : chance(10) ? 2 : 0)};
      w.model.layers.push_back(l);
      place_layer(w, layer, l.fork_version, by_branch[source.bytes()[0]]);
    }
    return w;
  }

 private:
  // Rows of one level >= 1, cut at key boundaries into non-overlapping tables
  // (for a layer, a table must also hold a row at or before the fork).
  uint32_t chunk_level(std::vector<ModelRow>& level_rows, ModelSource base, std::optional<uint64_t> fork,
                       std::vector<ModelRow>& out) {
    std::sort(level_rows.begin(), level_rows.end(), [](const ModelRow& x, const ModelRow& y) {
      return storage::table::TableInternalKeyBytes::from_row(x.row) <
             storage::table::TableInternalKeyBytes::from_row(y.row);
    });
    std::vector<std::vector<ModelRow>> tables;
    for (size_t i = 0; i < level_rows.size(); ++i) {
      bool new_key = i == 0 || !(level_rows[i].row.physical_key == level_rows[i - 1].row.physical_key);
      if (tables.empty() || (new_key && chance(35))) tables.emplace_back();
      tables.back().push_back(level_rows[i]);
    }
    if (fork) {
      // Fold a table with nothing at or before the fork into its left neighbour;
      // a leading one is dropped when no neighbour holds such a row.
      std::vector<std::vector<ModelRow>> kept;
      auto min_version = [](const std::vector<ModelRow>& t) {
        uint64_t m = UINT64_MAX;
        for (const auto& r : t) m = std::min(m, r.row.commit_version.get());
        return m;
      };
      for (auto& t : tables) {
        if (min_version(t) <= *fork || kept.empty()) {
          kept.push_back(std::move(t));
        } else {
          kept.back().insert(kept.back().end(), t.begin(), t.end());
        }
      }
      if (!kept.empty() && min_version(kept.front()) > *fork) {
        if (kept.size() > 1) {
          kept[1].insert(kept[1].begin(), kept[0].begin(), kept[0].end());
        }
        kept.erase(kept.begin());
      }
      tables = std::move(kept);
    }
    for (uint32_t i = 0; i < tables.size(); ++i)
      for (auto& r : tables[i]) {
        r.source = base;
        if (base.kind == ModelSource::Own) r.source.b = i;
        r.level = base.kind == ModelSource::Own ? base.a : r.level;
        r.table = i;
        out.push_back(std::move(r));
      }
    return static_cast<uint32_t>(tables.size());
  }

  void place_own(ReadWorkload& w, std::vector<storage::StorageRow> rows, bool by_age) {
    const uint32_t frozen = static_cast<uint32_t>(pick(3));
    const uint32_t l0 = static_cast<uint32_t>(pick(3));
    const uint32_t deep_levels = static_cast<uint32_t>(pick(3));  // levels 1..deep_levels
    // Slots from newest to oldest: active, frozen 0.., L0 0.., level 1.., as (kind, a, b).
    std::vector<ModelSource> slots{{ModelSource::Active, 0, 0, {}}};
    for (uint32_t i = 0; i < frozen; ++i) slots.push_back({ModelSource::Frozen, i, 0, {}});
    for (uint32_t i = 0; i < l0; ++i) slots.push_back({ModelSource::Own, 0, i, {}});
    for (uint32_t l = 1; l <= deep_levels; ++l) slots.push_back({ModelSource::Own, l, 0, {}});
    std::sort(rows.begin(), rows.end(),
              [](const auto& x, const auto& y) { return x.commit_version > y.commit_version; });
    std::vector<std::vector<ModelRow>> per_slot(slots.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      size_t s = by_age ? std::min(slots.size() - 1, i * slots.size() / std::max<size_t>(1, rows.size()))
                        : pick(slots.size());
      per_slot[s].push_back({rows[i], slots[s]});
      // Now and then the same version sits in a second source too (as while a
      // flush or materialization installs), with a value telling them apart.
      if (chance(6) && slots.size() > 1) {
        size_t other = pick(slots.size());
        if (other != s) {
          ModelRow twin{rows[i], slots[other]};
          if (!twin.row.is_tombstone) twin.row.value.push_back('#');
          per_slot[other].push_back(std::move(twin));
        }
      }
    }
    // A memtable or level-0 table that got nothing is dropped (tables are never empty);
    // the later ones are renumbered.
    WorkloadShape& shape = w.shape;
    shape.own_tables_per_level.assign(1 + deep_levels, 0);
    uint32_t next_frozen = 0;
    for (size_t s = 0; s < slots.size(); ++s) {
      auto& bucket = per_slot[s];
      const ModelSource slot = slots[s];
      if (slot.kind == ModelSource::Active) {
        for (auto& r : bucket) w.model.rows.push_back(std::move(r));
      } else if (slot.kind == ModelSource::Frozen) {
        if (bucket.empty()) continue;
        for (auto& r : bucket) {
          r.source.a = next_frozen;
          w.model.rows.push_back(std::move(r));
        }
        ++next_frozen;
      } else if (slot.a == 0) {
        if (bucket.empty()) continue;
        for (auto& r : bucket) {
          r.source.b = shape.own_tables_per_level[0];
          r.level = 0;
          r.table = r.source.b;
          w.model.rows.push_back(std::move(r));
        }
        ++shape.own_tables_per_level[0];
      } else {
        shape.own_tables_per_level[slot.a] = chunk_level(bucket, slot, std::nullopt, w.model.rows);
      }
    }
    shape.frozen_count = next_frozen;
  }

  void place_layer(ReadWorkload& w, uint32_t layer, uint64_t fork, std::vector<storage::StorageRow> rows) {
    const uint32_t l0 = static_cast<uint32_t>(1 + pick(2));
    const uint32_t deep_levels = static_cast<uint32_t>(pick(3));
    std::vector<std::vector<ModelRow>> l0_tables(l0);
    std::vector<std::vector<ModelRow>> deep(deep_levels + 1);
    for (auto& r : rows) {
      ModelSource s{ModelSource::Inherited, layer, 0, w.model.layers[layer].source_branch};
      uint64_t slot = pick(l0 + deep_levels);
      if (slot < l0) {
        l0_tables[slot].push_back({std::move(r), s});
      } else {
        deep[slot - l0 + 1].push_back({std::move(r), s});
      }
    }
    std::vector<uint32_t> counts(1 + deep_levels, 0);
    for (auto& t : l0_tables) {
      bool has_old = std::any_of(t.begin(), t.end(), [&](const ModelRow& r) { return r.row.commit_version.get() <= fork; });
      if (!has_old) continue;  // a layer table holds some row at or before the fork
      for (auto& r : t) {
        r.level = 0;
        r.table = counts[0];
        w.model.rows.push_back(std::move(r));
      }
      ++counts[0];
    }
    for (uint32_t l = 1; l <= deep_levels; ++l) {
      std::vector<ModelRow> out;
      counts[l] = chunk_level(deep[l], {ModelSource::Inherited, layer, 0, w.model.layers[layer].source_branch}, fork, out);
      for (auto& r : out) {
        r.level = l;
        w.model.rows.push_back(std::move(r));
      }
    }
    w.shape.layer_tables_per_level.push_back(std::move(counts));
  }

  std::mt19937_64 rng_;
};

}  // namespace morvex::test
