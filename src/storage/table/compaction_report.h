// The counts of one compaction run, and how the reports of parallel
// subcompactions add up into one. All counts saturate instead of wrapping.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvex::storage::table {

// How many rows one drop reason removed.
struct TableCompactionDropSummary {
  uint64_t count = 0;
  uint8_t reason = 0;
  bool operator==(const TableCompactionDropSummary&) const = default;
};

struct TableCompactionReport {
  // One entry per distinct reason, in the order the reasons first occurred.
  std::vector<TableCompactionDropSummary> drop_summary;
  uint64_t input_count = 0;
  uint64_t rows_read = 0;
  uint64_t rows_written = 0;
  uint64_t rows_dropped = 0;
  uint64_t output_tables = 0;
  uint64_t output_bytes = 0;
  // output_tables - 1, or 0 without output.
  uint64_t output_cuts = 0;
  uint64_t grandparent_cuts = 0;
  uint64_t peak_block_rows = 0;

  // Counts one dropped row under its reason.
  void record_drop(uint8_t reason);
  // Adds another run's counts (its input_count aside) to this report.
  void accumulate(const TableCompactionReport& other);

  bool operator==(const TableCompactionReport&) const = default;
};

std::string debug_string(const TableCompactionReport& report);

}  // namespace morvex::storage::table
