// VectorArtifactStore: where one database keeps its vector-index artifact
// files (flat and HNSW) and the byte budgets of their caches. A durable
// database's store sits under <dir>/engine-artifacts/vector; a cache
// database's store has no root. Creating a store touches no file.
//
// Owned by the Database; its accessors are const and safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace morvex::engine::data::vector {

class VectorArtifactStore {
 public:
  static constexpr uint64_t kDefaultCacheBytes = 268'435'456;

  // Over root/"flat" and root/"hnsw"; never fails.
  static VectorArtifactStore durable_local(std::filesystem::path root);
  static VectorArtifactStore in_memory();

  const std::optional<std::filesystem::path>& root() const { return root_; }
  std::optional<std::filesystem::path> flat_dir() const;
  std::optional<std::filesystem::path> hnsw_dir() const;
  uint64_t flat_cache_bytes() const { return flat_cache_bytes_; }
  uint64_t hnsw_cache_bytes() const { return hnsw_cache_bytes_; }

 private:
  explicit VectorArtifactStore(std::optional<std::filesystem::path> root) : root_(std::move(root)) {}

  std::optional<std::filesystem::path> root_;
  uint64_t flat_cache_bytes_ = kDefaultCacheBytes;
  uint64_t hnsw_cache_bytes_ = kDefaultCacheBytes;
};

}  // namespace morvex::engine::data::vector
