// The one file that includes the graph library. The library's own top-level
// search reads a beam width stored in the index; searching through its base
// layer with our own descent keeps the index untouched, so one shared index
// serves every query at its own width.
#include "engine/data/vector/hnsw_runtime_index.h"

// The library's SSE paths prefetch through the link entry one past the end
// of a neighbour list, a read beyond its allocation; its plain loops read
// only what they own.
#define NO_MANUAL_VECTORIZATION
#include <hnswlib/hnswlib.h>

#include <algorithm>
#include <cmath>

namespace morvex::engine::data::vector {

namespace {

// hnswlib warns on stderr and caps m there; capping here keeps it quiet.
constexpr size_t kHnswRuntimeMaxM = 10'000;

float hnsw_cosine_distance(const void* a, const void* b, const void* param) {
  const size_t dimension = *static_cast<const size_t*>(param);
  const float* x = static_cast<const float*>(a);
  const float* y = static_cast<const float*>(b);
  float dot = 0.0f;
  float norm_x = 0.0f;
  float norm_y = 0.0f;
  for (size_t i = 0; i < dimension; ++i) {
    dot += x[i] * y[i];
    norm_x += x[i] * x[i];
    norm_y += y[i] * y[i];
  }
  if (norm_x == 0.0f || norm_y == 0.0f) return 1.0f;
  const float cosine = std::clamp(dot / (std::sqrt(norm_x) * std::sqrt(norm_y)), -1.0f, 1.0f);
  return 1.0f - cosine;
}

class HnswCosineSpace final : public hnswlib::SpaceInterface<float> {
 public:
  explicit HnswCosineSpace(size_t dimension) : dimension_(dimension) {}
  size_t get_data_size() override { return dimension_ * sizeof(float); }
  hnswlib::DISTFUNC<float> get_dist_func() override { return hnsw_cosine_distance; }
  void* get_dist_func_param() override { return &dimension_; }

 private:
  size_t dimension_;
};

std::unique_ptr<hnswlib::SpaceInterface<float>> hnsw_space_for(VectorDistanceMetric metric, size_t dimension) {
  switch (metric) {
    case VectorDistanceMetric::Euclidean:
      return std::make_unique<hnswlib::L2Space>(dimension);
    case VectorDistanceMetric::DotProduct:
      return std::make_unique<hnswlib::InnerProductSpace>(dimension);
    case VectorDistanceMetric::Cosine:
      break;
  }
  return std::make_unique<HnswCosineSpace>(dimension);
}

}  // namespace

struct HnswRuntimeIndex::Graph {
  size_t dimension = 0;
  // The index keeps a pointer to its space: declared first, destroyed last.
  std::unique_ptr<hnswlib::SpaceInterface<float>> space;
  std::unique_ptr<hnswlib::HierarchicalNSW<float>> index;
};

HnswRuntimeIndex::HnswRuntimeIndex(VectorDistanceMetric metric, std::unique_ptr<Graph> graph)
    : metric_(metric), graph_(std::move(graph)) {}
HnswRuntimeIndex::HnswRuntimeIndex(HnswRuntimeIndex&&) noexcept = default;
HnswRuntimeIndex& HnswRuntimeIndex::operator=(HnswRuntimeIndex&&) noexcept = default;
HnswRuntimeIndex::~HnswRuntimeIndex() = default;

HnswRuntimeIndex HnswRuntimeIndex::build(const HnswVectorArtifact& artifact) {
  const VectorDistanceMetric metric = artifact.identity().metric();
  const auto& rows = artifact.rows();
  if (rows.empty()) return HnswRuntimeIndex(metric, nullptr);
  auto graph = std::make_unique<Graph>();
  graph->dimension = static_cast<size_t>(artifact.identity().vector_dimension());
  graph->space = hnsw_space_for(metric, graph->dimension);
  const HnswArtifactConfig& config = artifact.config();
  graph->index = std::make_unique<hnswlib::HierarchicalNSW<float>>(
      graph->space.get(), rows.size(), std::min<size_t>(config.m, kHnswRuntimeMaxM), config.ef_construction,
      static_cast<size_t>(config.seed));
  for (size_t i = 0; i < rows.size(); ++i) {
    // The index copies the values into its own storage.
    graph->index->addPoint(rows[i].embedding.data(), static_cast<hnswlib::labeltype>(i));
  }
  return HnswRuntimeIndex(metric, std::move(graph));
}

uint64_t HnswRuntimeIndex::size() const { return graph_ ? graph_->index->cur_element_count : 0; }

std::vector<HnswNeighbour> HnswRuntimeIndex::search(std::span<const float> query, uint64_t k, uint64_t ef) const {
  std::vector<HnswNeighbour> found;
  if (!graph_ || k == 0 || query.size() != graph_->dimension) return found;
  const hnswlib::HierarchicalNSW<float>& index = *graph_->index;
  if (index.cur_element_count == 0) return found;
  const void* data = query.data();
  const size_t count = static_cast<size_t>(std::min<uint64_t>(k, index.cur_element_count));
  const size_t beam = static_cast<size_t>(std::min<uint64_t>(std::max(ef, k), index.cur_element_count));

  // Greedy descent through the upper layers to the base layer's entry point.
  hnswlib::tableint current = index.enterpoint_node_;
  float current_distance = index.fstdistfunc_(data, index.getDataByInternalId(current), index.dist_func_param_);
  for (int level = index.maxlevel_; level > 0; --level) {
    bool changed = true;
    while (changed) {
      changed = false;
      const hnswlib::linklistsizeint* links = index.get_linklist(current, level);
      // The library takes a mutable pointer but only reads the count.
      const int size = index.getListCount(const_cast<hnswlib::linklistsizeint*>(links));
      const hnswlib::tableint* neighbours = reinterpret_cast<const hnswlib::tableint*>(links + 1);
      for (int i = 0; i < size; ++i) {
        const float d = index.fstdistfunc_(data, index.getDataByInternalId(neighbours[i]), index.dist_func_param_);
        if (d < current_distance) {
          current_distance = d;
          current = neighbours[i];
          changed = true;
        }
      }
    }
  }

  auto top = index.searchBaseLayerST<false>(current, data, beam);
  while (top.size() > count) top.pop();
  found.resize(top.size());
  // The queue pops farthest first.
  for (size_t i = top.size(); i > 0; --i) {
    found[i - 1] = HnswNeighbour{static_cast<uint64_t>(index.getExternalLabel(top.top().second)), top.top().first};
    top.pop();
  }
  return found;
}

}  // namespace morvex::engine::data::vector
