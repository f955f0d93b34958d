// FlatVectorArtifact: a read-only snapshot of one collection's rows, read from
// a flat artifact file and searched by brute force. The system only reads
// these files.
//
// File := payload trailer
//   trailer  := the first 8 bytes of SHA-256(payload)   (as u64 LE: the checksum)
//   payload  := "MVFLATIDX" u8:version=1 identity u64:row_count row*
//   identity := text:artifact_id branch:branch_id text:space text:collection
//               u64:collection_generation text:source_id branch:source_branch_id
//               u64:source_generation u32:vector_dimension u8:metric(1 cosine,
//               2 euclidean, 3 dot_product)
//   row      := text:key u64:commit_version u64:timestamp u64:vector_revision
//               u32:dimension f32*dimension u8:metadata_flag [block:metadata]
//   text     := u32 length, UTF-8 bytes;  block := u32 length, bytes
//   branch   := 16 raw bytes; integers and floats little-endian, no padding
// The row count is bounded by payload length / (4 * dimension + 33) before
// any row is read. Rows are sorted by key bytes (stable; duplicates kept), and
// that order is part of the meaning (an HNSW file's row i is graph node i).
//
// Decoded artifacts are immutable and shared read-only across threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/data/vector/vector_artifact_cursor.h"
#include "engine/data/vector/vector_artifact_identity.h"
#include "engine/data/vector/vector_embedding.h"
#include "engine/data/vector/vector_entry.h"
#include "engine/data/vector/vector_metadata.h"

namespace morvex::engine::data::vector {

inline constexpr size_t kVectorArtifactTrailerBytes = 8;
// A row's size less its embedding, with an empty key and no metadata.
inline constexpr uint64_t kVectorArtifactRowOverhead = 33;

struct FlatVectorArtifactRow {
  std::string key;
  std::vector<float> embedding;
  std::optional<VectorMetadata> metadata;
  uint64_t commit_version = 0;
  uint64_t timestamp = 0;
  uint64_t vector_revision = 0;

  // A copy of the key, embedding, metadata and revision, for candidates.
  VectorEntry to_entry() const { return VectorEntry{key, embedding, metadata, vector_revision}; }
};

class FlatVectorArtifact {
 public:
  // Sorts the rows, then refuses one whose length is not the identity's
  // dimension.
  static diagnostics::EngineResult<FlatVectorArtifact> create(VectorFlatArtifactIdentity identity,
                                                              std::vector<FlatVectorArtifactRow> rows);

  const VectorFlatArtifactIdentity& identity() const { return identity_; }
  const std::vector<FlatVectorArtifactRow>& rows() const { return rows_; }

 private:
  FlatVectorArtifact(VectorFlatArtifactIdentity identity, std::vector<FlatVectorArtifactRow> rows)
      : identity_(std::move(identity)), rows_(std::move(rows)) {}
  VectorFlatArtifactIdentity identity_;
  std::vector<FlatVectorArtifactRow> rows_;
};

// The whole file; the checksum is checked before any field is read.
diagnostics::EngineResult<FlatVectorArtifact> decode_flat_vector_artifact(std::span<const uint8_t> file);

// --- pieces shared with the HNSW format ---

// 1 cosine, 2 euclidean, 3 dot_product.
diagnostics::EngineResult<VectorDistanceMetric> decode_vector_artifact_metric(uint8_t byte);
diagnostics::EngineResult<VectorFlatArtifactIdentity> decode_vector_artifact_identity(VectorArtifactCursor& cursor);
diagnostics::EngineResult<FlatVectorArtifactRow> decode_vector_artifact_row(VectorArtifactCursor& cursor,
                                                                            uint64_t vector_dimension);
// The payload after its trailer is checked, or the refusal (`checksum_message`
// names the kind being loaded).
diagnostics::EngineResult<std::span<const uint8_t>> vector_artifact_payload(std::span<const uint8_t> file,
                                                                            std::string_view checksum_message);
// Stable sort by key bytes.
void sort_vector_artifact_rows(std::vector<FlatVectorArtifactRow>& rows);
// The row count's bound: payload length / (4 * dimension + 33).
uint64_t max_vector_artifact_rows(size_t payload_bytes, uint64_t vector_dimension);

}  // namespace morvex::engine::data::vector
