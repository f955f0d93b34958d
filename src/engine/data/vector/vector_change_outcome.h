// The results of changing or removing existing vectors: one update (metadata
// merge or new embedding), one delete by key, a positional batch delete and a
// bulk delete (whole collection or by filter). A key without a live vector is
// not an error: the flags say nothing was done and no receipt is given.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/data/data_commit_receipt.h"
#include "engine/data/vector/vector_names.h"

namespace morvex::engine::data::vector {

struct VectorUpdateOutcome {
  // The rewritten record's revision; absent when nothing was updated.
  std::optional<uint64_t> vector_revision;
  // One put; absent when nothing was updated.
  std::optional<DataCommitReceipt> commit;
  VectorKey key;
  // The key had a live row and it was rewritten.
  bool updated = false;
};

struct VectorDeleteOutcome {
  // One delete; absent when nothing was deleted.
  std::optional<DataCommitReceipt> commit;
  VectorKey key;
  // The key had a live row and it was deleted.
  bool deleted = false;
};

struct VectorBatchDeleteOutcome {
  // Absent when nothing was deleted.
  std::optional<DataCommitReceipt> commit;
  // One per input position: that position deleted a live row (a repeated
  // key deletes at its first position only).
  std::vector<bool> deleted;
};

struct VectorBulkDeleteOutcome {
  // Absent when nothing was deleted.
  std::optional<DataCommitReceipt> commit;
  // Equal to the receipt's delete count.
  uint64_t deleted_count = 0;
};

}  // namespace morvex::engine::data::vector
