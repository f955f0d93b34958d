// Cut hints and the grandparent tracker. Keys compare as raw bytes, a proper
// prefix first, which is table order for encoded physical keys.
#include "storage/table/compaction_cut_hints.h"

#include <algorithm>
#include <limits>

#include "core/saturating.h"
#include "storage/table/table_key.h"

namespace morvex::storage::table {
namespace {

// Decides row by row whether a compaction output should end before the next row. The tracker walks
// the sorted boundaries with an index that only moves forward, so rows must arrive in ascending
// key order. A true answer resets nothing: the counts start afresh in restart_output, called
// directly or through a call with an empty output.
std::span<const uint8_t> key_span(const TablePhysicalKeyBytes& key) { return key.bytes(); }

bool bytes_less(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

Result<CompactionOutputCutHints, TableRuntimeError> CompactionOutputCutHints::create(
    std::vector<CompactionCutBoundary> boundaries, uint64_t max_overlap_bytes) {
  if (max_overlap_bytes == 0) {
    return std::unexpected(TableRuntimeError::invalid_config("max_overlap_bytes", "must be nonzero"));
  }
  std::stable_sort(boundaries.begin(), boundaries.end(),
                   [](const CompactionCutBoundary& a, const CompactionCutBoundary& b) {
                     return bytes_less(key_span(a.key), key_span(b.key));
                   });
  return CompactionOutputCutHints(std::move(boundaries), max_overlap_bytes);
}

bool GrandparentCutTracker::should_cut_before(std::span<const uint8_t> p, bool output_holds_rows,
                                              std::optional<std::span<const uint8_t>> last_physical_key) {
  const auto& boundaries = hints_->boundaries();
  // A boundary equal to p counts as passed, since its table begins with that key.
  while (next_ < boundaries.size() && !bytes_less(p, key_span(boundaries[next_].key))) {
    if (output_holds_rows) {
      overlap_ = core::saturating_add(overlap_, boundaries[next_].bytes);
      crossed_ = core::saturating_add(crossed_, 1);
    }
    ++next_;
  }
  if (output_holds_rows) {
    if (last_physical_key.has_value() && equal_key_bytes(*last_physical_key, p)) return false;
    // Without this, a single 500-byte table under a limit of 100 would force a cut before each new
    // key inside it.
    if (crossed_ == 0) return false;
    return overlap_ > hints_->max_overlap_bytes();
  }
  restart_output();
  return false;
}

void GrandparentCutTracker::restart_output() {
  crossed_ = 0;
  // With tables a (60 bytes) and m (50) and a limit of 100, an output begun at c starts at 60; row
  // n raises it to 110 and asks for a cut, and the next output starts at 50.
  overlap_ = next_ == 0 ? 0 : hints_->boundaries()[next_ - 1].bytes;
}

}  // namespace morvex::storage::table
