// The simple versioned model the branch read path must agree with: every row
// of a branch's own sources and of its readable inherited layers, tagged with
// where it sits, answered by brute force (no stop tests, no filters, no level
// search, no merge). Plus a seeded workload that fills such a model with
// commits (values, tombstones, expiries), repeated versions in two sources
// and forks at random versions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "fixtures/rows.h"
#include "storage/format/key_codec.h"
#include "storage/row.h"
#include "storage/table/table_key.h"

namespace morvex::test {

// Where a row sits, in read precedence order (kind, then a, then b; layer
// ties then go by the source branch bytes).
struct ModelSource {
  enum Kind : uint8_t { Active = 0, Frozen = 1, Own = 2, Inherited = 3 };
  Kind kind = Active;
  uint32_t a = 0;  // frozen index, own level, layer index
  uint32_t b = 0;  // own index within the level
  core::BranchId layer_branch{};

  auto rank() const { return std::tuple(kind, a, b, layer_branch.bytes()); }
  bool operator==(const ModelSource&) const = default;
};

struct ModelRow {
  storage::StorageRow row;  // under the branch that stores it
  ModelSource source;
  // Placement of a table row: level and position in the level (own rows repeat source.a/b).
  uint32_t level = 0;
  uint32_t table = 0;
};

struct ModelLayer {
  core::BranchId source_branch;
  uint64_t fork_version = 0;
  uint8_t status = 0;  // 0 Available, 1 Materializing, 2 Materialized, 3 Unavailable
  bool readable() const { return status <= 1; }
};

struct ModelBound {
  std::optional<uint64_t> version;    // AtVersion
  std::optional<uint64_t> timestamp;  // AtTimestamp
};

struct ModelAnswer {
  storage::StorageRow row;  // under the reading branch
  ModelSource source;
  bool operator==(const ModelAnswer&) const = default;
};

inline std::vector<uint8_t> user_key_encoding(const storage::PhysicalKey& key) {
  // Encoded key of the same user key under a fixed branch: orders user keys.
  return storage::format::encode_physical_key(key);
}

class BranchReadModel {
 public:
  core::BranchId branch;
  std::vector<ModelRow> rows;  // own rows and inherited rows (under their source branch)
  std::vector<ModelLayer> layers;

  // Every version of the key the branch can see through one of its sources,
  // under the reading branch's id, with the layer's fork cap applied.
  std::vector<ModelAnswer> candidates(const std::vector<uint8_t>& user_key, std::string_view space,
                                      storage::StorageSpaceId storage_space,
                                      std::optional<uint64_t> version_cap) const {
    std::vector<ModelAnswer> out;
    for (const auto& r : rows) {
      const auto& k = r.row.physical_key;
      if (k.user_key() != user_key || k.space() != space || k.storage_space() != storage_space) continue;
      uint64_t v = r.row.commit_version.get();
      if (version_cap && v > *version_cap) continue;
      if (r.source.kind == ModelSource::Inherited) {
        const ModelLayer& layer = layers[r.source.a];
        if (!layer.readable() || k.branch_id() != layer.source_branch || v > layer.fork_version) continue;
      } else if (k.branch_id() != branch) {
        continue;
      }
      storage::StorageRow moved = r.row;
      moved.physical_key = storage::PhysicalKey::create(branch, k.space_name(), k.storage_space(), k.user_key()).value();
      if (moved.is_tombstone) {
        moved.value.clear();
        moved.expiry = core::Timestamp(0);
      }
      out.push_back({std::move(moved), r.source});
    }
    // Newest first, then precedence; equal ones keep insertion order.
    std::stable_sort(out.begin(), out.end(), [](const ModelAnswer& x, const ModelAnswer& y) {
      if (x.row.commit_version != y.row.commit_version) return x.row.commit_version > y.row.commit_version;
      return x.source.rank() < y.source.rank();
    });
    return out;
  }

  // The newest visible version at the bound, tombstones included, before any expiry rule.
  std::optional<ModelAnswer> newest(const storage::PhysicalKey& key, const ModelBound& bound) const {
    for (auto& c : candidates(key.user_key(), key.space(), key.storage_space(), bound.version)) {
      if (bound.timestamp && c.row.timestamp.get() > *bound.timestamp) continue;
      return c;
    }
    return std::nullopt;
  }

  static bool expired_at(const storage::StorageRow& row, const ModelBound& bound) {
    return bound.timestamp && !row.is_tombstone && row.expiry.get() != 0 && row.expiry.get() <= *bound.timestamp;
  }

  std::optional<ModelAnswer> read_point(const storage::PhysicalKey& key, const ModelBound& bound,
                                        bool keep_tombstone) const {
    auto found = newest(key, bound);
    if (!found || expired_at(found->row, bound)) return std::nullopt;
    if (found->row.is_tombstone && !keep_tombstone) return std::nullopt;
    return found;
  }

  // Every user key the model holds in the storage space, in key order.
  std::vector<std::vector<uint8_t>> user_keys(std::string_view space, storage::StorageSpaceId storage_space) const {
    std::set<std::vector<uint8_t>, decltype([](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
               return storage::table::compare_key_bytes(a, b) < 0;
             })>
        keys;
    for (const auto& r : rows)
      if (r.row.physical_key.space() == space && r.row.physical_key.storage_space() == storage_space)
        keys.insert(r.row.physical_key.user_key());
    return {keys.begin(), keys.end()};
  }

  // The scan answer over user keys accepted by `in_bounds`.
  template <class InBounds>
  std::vector<ModelAnswer> scan(std::string_view space, storage::StorageSpaceId storage_space, InBounds in_bounds,
                                const ModelBound& bound, std::optional<uint64_t> floor,
                                std::optional<uint64_t> limit) const {
    std::vector<ModelAnswer> out;
    if (limit && *limit == 0) return out;
    uint64_t counted = 0;
    for (const auto& uk : user_keys(space, storage_space)) {
      if (!in_bounds(uk)) continue;
      auto key = storage::PhysicalKey::create(branch, storage::SpaceName::intern(space), storage_space, uk).value();
      auto found = newest(key, bound);
      if (!found) continue;
      if (floor && found->row.commit_version.get() <= *floor) continue;
      if (expired_at(found->row, bound)) continue;
      out.push_back(*found);
      if (limit && !found->row.is_tombstone && ++counted >= *limit) break;
    }
    return out;
  }

  std::vector<ModelAnswer> history(const storage::PhysicalKey& key, std::optional<uint64_t> cap,
                                   std::optional<uint64_t> before, std::optional<uint64_t> limit,
                                   bool include_tombstones) const {
    std::vector<ModelAnswer> out;
    if (limit && *limit == 0) return out;
    for (auto& c : candidates(key.user_key(), key.space(), key.storage_space(), cap)) {
      if (before && c.row.commit_version.get() >= *before) continue;
      if (c.row.is_tombstone && !include_tombstones) continue;
      out.push_back(c);
      if (limit && out.size() >= *limit) break;
    }
    return out;
  }

  // Version -> timestamp over own rows; the first row met in read order decides.
  std::map<uint64_t, uint64_t> own_commit_timestamps() const {
    std::vector<const ModelRow*> own;
    for (const auto& r : rows)
      if (r.source.kind != ModelSource::Inherited && r.row.physical_key.branch_id() == branch) own.push_back(&r);
    std::stable_sort(own.begin(), own.end(), [](const ModelRow* x, const ModelRow* y) {
      auto sx = std::tuple(x->source.kind, x->source.a, x->source.b);
      auto sy = std::tuple(y->source.kind, y->source.a, y->source.b);
      if (sx != sy) return sx < sy;
      return storage::table::TableInternalKeyBytes::from_row(x->row) <
             storage::table::TableInternalKeyBytes::from_row(y->row);
    });
    std::map<uint64_t, uint64_t> out;
    for (const ModelRow* r : own)
      if (r->row.commit_version.get() != 0) out.emplace(r->row.commit_version.get(), r->row.timestamp.get());
    return out;
  }
};

}  // namespace morvex::test
