// The results of the vector service's collection, write and point-read
// operations: a collection's description, the outcome of one upsert and of a
// batch upsert (positional: one revision and one created flag per input),
// and the positional answer of a batch read. Commit receipts are the data
// services' shared DataCommitReceipt.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/time.h"
#include "core/version.h"
#include "engine/data/data_commit_receipt.h"
#include "engine/data/vector/vector_config.h"
#include "engine/data/vector/vector_entry.h"
#include "engine/data/vector/vector_names.h"

namespace morvex::engine::data::vector {

struct VectorCollectionInfo {
  VectorCollectionName name;
  uint64_t dimension = 0;
  VectorDistanceMetric metric = VectorDistanceMetric::Cosine;
  // Vectors visible at the latest state, counted by a scan.
  uint64_t count = 0;
  std::optional<EmbeddingModelId> embedding_model;
  // The collection row described: its commit is the collection's generation.
  core::CommitVersion version;
  core::Timestamp timestamp;
  bool operator==(const VectorCollectionInfo&) const = default;
};

struct VectorWriteOutcome {
  DataCommitReceipt commit;
  uint64_t vector_revision = 0;
  // The key had no live row before the write.
  bool created = false;
};

class VectorBatchUpsertOutcome {
 public:
  // Aborts unless the two lists are positional (equal lengths).
  static VectorBatchUpsertOutcome create(std::vector<uint64_t> vector_revisions, std::vector<bool> created,
                                         std::optional<DataCommitReceipt> commit);
  // Nothing given, nothing committed.
  static VectorBatchUpsertOutcome empty() { return VectorBatchUpsertOutcome({}, {}, std::nullopt); }

  // Absent when nothing was committed.
  const std::optional<DataCommitReceipt>& commit() const { return commit_; }
  const std::vector<uint64_t>& vector_revisions() const { return vector_revisions_; }
  const std::vector<bool>& created() const { return created_; }

 private:
  VectorBatchUpsertOutcome(std::vector<uint64_t> revisions, std::vector<bool> created,
                           std::optional<DataCommitReceipt> commit)
      : commit_(std::move(commit)), vector_revisions_(std::move(revisions)), created_(std::move(created)) {}

  std::optional<DataCommitReceipt> commit_;
  std::vector<uint64_t> vector_revisions_;
  std::vector<bool> created_;
};

struct VectorBatchGetOutcome {
  // One per requested key, in request order; absent where the key has no vector.
  std::vector<std::optional<VectorVersionedEntry>> entries;
};

}  // namespace morvex::engine::data::vector
