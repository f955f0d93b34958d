// Grandparent cut hints: where the tables of the level below a compaction's
// output level begin and how large they are, so that the compaction can end
// an output before it overlaps too many bytes of that level (and so makes the
// next compaction down expensive). The tracker follows one run's walk.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/result.h"
#include "storage/table/table_error.h"
#include "storage/table/table_key.h"

namespace morvex::storage::table {

// One table of the level below: its first physical key and its byte count.
struct CompactionCutBoundary {
  TablePhysicalKeyBytes key;
  uint64_t bytes = 0;
  bool operator==(const CompactionCutBoundary&) const = default;
};

// Immutable once made; shared read-only by the runs that use it.
class CompactionOutputCutHints {
 public:
  // `max_overlap_bytes` 0: InvalidConfig "max_overlap_bytes", "must be nonzero".
  // The boundaries are stably sorted by key; none is removed.
  static Result<CompactionOutputCutHints, TableRuntimeError> create(std::vector<CompactionCutBoundary> boundaries,
                                                                    uint64_t max_overlap_bytes);

  const std::vector<CompactionCutBoundary>& boundaries() const { return boundaries_; }
  uint64_t max_overlap_bytes() const { return max_overlap_bytes_; }

 private:
  CompactionOutputCutHints(std::vector<CompactionCutBoundary> boundaries, uint64_t max_overlap_bytes)
      : boundaries_(std::move(boundaries)), max_overlap_bytes_(max_overlap_bytes) {}

  std::vector<CompactionCutBoundary> boundaries_;
  uint64_t max_overlap_bytes_;
};

// Follows the boundaries the walk passes and the bytes the current output
// covers. Owned by one run on one thread; borrows the hints.
class GrandparentCutTracker {
 public:
  explicit GrandparentCutTracker(const CompactionOutputCutHints& hints) : hints_(&hints) {}

  // Whether the output must be cut before the row with physical key `p`.
  bool should_cut_before(std::span<const uint8_t> p, bool output_holds_rows,
                         std::optional<std::span<const uint8_t>> last_physical_key);

  // A new output begins: it starts covering the table in which the walk stands.
  void restart_output();

  size_t next() const { return next_; }
  uint64_t overlap() const { return overlap_; }
  uint64_t crossed() const { return crossed_; }

 private:
  const CompactionOutputCutHints* hints_;
  size_t next_ = 0;
  uint64_t overlap_ = 0;
  uint64_t crossed_ = 0;
};

}  // namespace morvex::storage::table
