// HnswVectorArtifact: the rows of a flat artifact plus the settings an HNSW
// graph is built from in memory. Its file is a flat file with another magic
// and four settings between the identity and the row count:
//
//   payload := "MVHNSWIDX" u8:version=1 identity u32:m u32:ef_construction
//              u32:ef_search u64:seed u64:row_count row*
//
// (identity, row and trailer as in flat_vector_artifact.h). Each width is at
// most 65,535; m >= 2, ef_construction >= m, ef_search >= 1.
//
// Decoded artifacts are immutable and shared read-only across threads.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/data/vector/flat_vector_artifact.h"

namespace morvex::engine::data::vector {

struct HnswArtifactConfig {
  uint16_t m = 0;
  uint16_t ef_construction = 0;
  uint16_t ef_search = 0;
  uint64_t seed = 0;

  // "HNSW vector artifact configuration is invalid"
  // (`engine_codes::kInvalidArgumentVectorArtifact`).
  diagnostics::EngineResult<void> validate() const;
  bool operator==(const HnswArtifactConfig&) const = default;
};

class HnswVectorArtifact {
 public:
  static diagnostics::EngineResult<HnswVectorArtifact> create(VectorFlatArtifactIdentity identity,
                                                              HnswArtifactConfig config,
                                                              std::vector<FlatVectorArtifactRow> rows);

  const VectorFlatArtifactIdentity& identity() const { return identity_; }
  const HnswArtifactConfig& config() const { return config_; }
  // Row i is graph node i.
  const std::vector<FlatVectorArtifactRow>& rows() const { return rows_; }

 private:
  HnswVectorArtifact(VectorFlatArtifactIdentity identity, HnswArtifactConfig config,
                     std::vector<FlatVectorArtifactRow> rows)
      : identity_(std::move(identity)), config_(config), rows_(std::move(rows)) {}
  VectorFlatArtifactIdentity identity_;
  HnswArtifactConfig config_;
  std::vector<FlatVectorArtifactRow> rows_;
};

diagnostics::EngineResult<HnswVectorArtifact> decode_hnsw_vector_artifact(std::span<const uint8_t> file);

}  // namespace morvex::engine::data::vector
