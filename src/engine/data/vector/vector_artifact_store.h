// VectorArtifactStore: finds one database's vector-index artifact files
// (flat and HNSW), reads them within a query's byte budget, says why one
// cannot be used, and keeps the usable ones across queries in two
// least-recently-used caches of 256 MiB of estimated memory each: decoded
// flat artifacts, and HNSW artifacts with the graph built from them; and the
// rows committed after the artifacts as queries read them (64 MiB). A
// durable database's files sit under <dir>/engine-artifacts/vector/{flat,hnsw};
// a cache database's store has no directories, so every load is missing.
// The store only reads: nothing writes artifact files or their directories.
//
// Owned by the Database. No lock: loads only read the store; the cache
// operations change it and need the exclusive use a command has.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "engine/data/vector/cached_hnsw_artifact.h"
#include "engine/data/vector/vector_active_delta_cache.h"
#include "engine/data/vector/vector_artifact_load.h"
#include "engine/data/vector/vector_runtime_cache.h"

namespace morvex::engine::data::vector {

class VectorArtifactStore {
 public:
  static constexpr uint64_t kDefaultCacheBytes = 268'435'456;
  static constexpr uint64_t kDefaultActiveDeltaCacheBytes = 67'108'864;

  // Over root/"flat" and root/"hnsw"; touches no file, never fails.
  static VectorArtifactStore durable_local(std::filesystem::path root);
  static VectorArtifactStore in_memory();

  const std::optional<std::filesystem::path>& root() const { return root_; }
  std::optional<std::filesystem::path> flat_dir() const;
  std::optional<std::filesystem::path> hnsw_dir() const;
  uint64_t flat_cache_bytes() const { return flat_cache_.budget(); }
  uint64_t hnsw_cache_bytes() const { return hnsw_cache_.budget(); }
  uint64_t flat_used_bytes() const { return flat_cache_.used_bytes(); }
  uint64_t hnsw_used_bytes() const { return hnsw_cache_.used_bytes(); }
  // Least recently used first.
  std::vector<VectorArtifactId> flat_cached_ids() const { return flat_cache_.ids(); }
  std::vector<VectorArtifactId> hnsw_cached_ids() const { return hnsw_cache_.ids(); }

  // The file named by `expected.artifact_id()`, which must carry exactly
  // `expected`; a file longer than `max_bytes` is not read. Never fails.
  FlatVectorArtifactLoad load_flat(const VectorFlatArtifactIdentity& expected, uint64_t max_bytes) const;
  HnswVectorArtifactLoad load_hnsw(const VectorFlatArtifactIdentity& expected, uint64_t max_bytes) const;

  // A hit needs the same id and checksum (no file is read) and refreshes the
  // entry's recency; null otherwise.
  std::shared_ptr<const FlatVectorArtifact> cached_flat_runtime(const VectorArtifactId& artifact_id, uint64_t checksum);
  std::shared_ptr<const CachedHnswArtifact> cached_hnsw_runtime(const VectorArtifactId& artifact_id, uint64_t checksum);

  // The rows indexed queries read after their artifacts, kept while the
  // branch does not change.
  VectorActiveDeltaCache& active_deltas() { return active_deltas_; }
  const VectorActiveDeltaCache& active_deltas() const { return active_deltas_; }

  // Replaces any entry of the id, then evicts least recently used entries
  // while over budget (the new one last of all). The returned value serves
  // the current query even when it was evicted at once. The HNSW graph is
  // built here.
  std::shared_ptr<const FlatVectorArtifact> insert_flat_runtime(VectorArtifactId artifact_id, uint64_t checksum,
                                                                FlatVectorArtifact artifact);
  std::shared_ptr<const CachedHnswArtifact> insert_hnsw_runtime(VectorArtifactId artifact_id, uint64_t checksum,
                                                                HnswVectorArtifact artifact);

 private:
  explicit VectorArtifactStore(std::optional<std::filesystem::path> root) : root_(std::move(root)) {}

  std::optional<std::filesystem::path> root_;
  VectorRuntimeCache<FlatVectorArtifact> flat_cache_{kDefaultCacheBytes};
  VectorRuntimeCache<CachedHnswArtifact> hnsw_cache_{kDefaultCacheBytes};
  VectorActiveDeltaCache active_deltas_{kDefaultActiveDeltaCacheBytes};
};

}  // namespace morvex::engine::data::vector
