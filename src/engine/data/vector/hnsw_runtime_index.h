// HnswRuntimeIndex: the approximate-nearest-neighbour graph built in memory
// from the rows of one loaded HNSW artifact. Node i is row i of the
// artifact's sorted row list; nothing else maps ids to keys. The graph ranks
// by a distance fixed by the artifact's metric (smaller is nearer, in 32-bit
// floats): cosine 1 - clamp(q.v / (|q| |v|), -1, 1) (1 when either norm is
// 0), Euclidean the squared distance, dot product 1 - q.v. Callers never
// return these distances: every hit is rescored exactly.
//
// The graph library is compile-heavy and stays behind this header: only
// hnsw_runtime_index.cc includes it.
//
// Immutable after `build`; `search` keeps its working state per call, so one
// index may be searched from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/data/vector/hnsw_vector_artifact.h"
#include "engine/data/vector/vector_config.h"

namespace morvex::engine::data::vector {

struct HnswNeighbour {
  uint64_t id = 0;
  float distance = 0.0f;
};

class HnswRuntimeIndex {
 public:
  // Inserts a copy of each row's embedding in row order with the artifact's
  // m, ef_construction and seed, reserving room for every row; keeps nothing
  // else of the artifact. Relies on the checks loading made (m >= 2,
  // ef_construction >= m, every embedding as long as the dimension).
  static HnswRuntimeIndex build(const HnswVectorArtifact& artifact);

  HnswRuntimeIndex(HnswRuntimeIndex&&) noexcept;
  HnswRuntimeIndex& operator=(HnswRuntimeIndex&&) noexcept;
  ~HnswRuntimeIndex();

  VectorDistanceMetric metric() const { return metric_; }
  uint64_t size() const;
  // At most k neighbours, nearest first, searched with a beam of max(k, ef);
  // nothing for an empty index or k 0. `query` must be as long as the
  // indexed vectors (the caller checks).
  std::vector<HnswNeighbour> search(std::span<const float> query, uint64_t k, uint64_t ef) const;

 private:
  struct Graph;
  HnswRuntimeIndex(VectorDistanceMetric metric, std::unique_ptr<Graph> graph);

  VectorDistanceMetric metric_;
  // Absent for an artifact without rows.
  std::unique_ptr<Graph> graph_;
};

}  // namespace morvex::engine::data::vector
