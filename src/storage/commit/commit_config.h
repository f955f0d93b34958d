// CommitRuntimeConfig: the limits under which a commit runtime accepts batches
// and the optional admission-pressure thresholds. A plain value, validated
// once when a runtime opens and again by each batch validation.
#pragma once

#include <cstdint>
#include <optional>

#include "storage/commit/commit_error.h"

namespace morvex::storage::commit {

struct CommitRuntimeConfig {
  std::optional<uint64_t> under_pressure_mutations;
  std::optional<uint64_t> under_pressure_bytes;
  std::optional<uint64_t> maintenance_mutations;
  std::optional<uint64_t> maintenance_bytes;
  uint64_t max_mutations_per_batch = 4096;
  uint64_t max_validation_facts_per_batch = 8192;
  uint64_t max_commit_rows_per_batch = 8192;

  // The configuration the storage API opens the durable and the cache runtime
  // with: 4096 mutations, 8192 facts, 8192 rows, no thresholds.
  static constexpr CommitRuntimeConfig storage_api_default() { return CommitRuntimeConfig{}; }

  // InvalidConfig naming the first offending field.
  CommitResult<void> validate() const;

  bool operator==(const CommitRuntimeConfig&) const = default;
};

}  // namespace morvex::storage::commit
